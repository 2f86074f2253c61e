#include "rules/lexer.h"

namespace urldb::rules {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) { return isLetter(c) || isDigit(c) || c == '-' || c == '_'; }
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Lexer {
 public:
  Lexer(const SourceFile& file, Diagnostics& diagnostics) : file_(file), text_(file.text), diag_(diagnostics) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\r') {
        advance(1);
      } else if (c == '#') {
        while (at_ < text_.size() && text_[at_] != '\n') advance(1);
      } else if (c == '\n') {
        out.push_back(make(Token::newline));
        advance(1);
        ++line_;
        lineStart_ = at_;
      } else if (c == '"') {
        out.push_back(lexText());
      } else if (isDigit(c) || (c == '-' && at_ + 1 < text_.size() && isDigit(text_[at_ + 1]))) {
        out.push_back(lexNumber());
      } else if (isLetter(c)) {
        Token t = make(Token::word);
        const size_t from = at_;
        while (at_ < text_.size() && isWordChar(text_[at_])) advance(1);
        t.text = text_.substr(from, at_ - from);
        out.push_back(std::move(t));
      } else if (c == '=' && at_ + 1 < text_.size() && text_[at_ + 1] == '>') {
        out.push_back(make(Token::arrow));
        advance(2);
      } else if (c == '{' || c == '}' || c == ',') {
        out.push_back(make(c == '{' ? Token::open : c == '}' ? Token::close : Token::comma));
        advance(1);
      } else {
        diag_.error(here(), "unexpected character " + quotedBytes(std::string(1, c)) +
                                ": expected a word, a number, a quoted text, '=>', '{', '}' or ','");
        advance(1);
      }
    }
    out.push_back(make(Token::end));
    return out;
  }

 private:
  SourceLocation here() const { return {&file_, line_, uint32_t(at_ - lineStart_ + 1)}; }
  Token make(Token::Kind kind) const {
    Token t;
    t.kind = kind;
    t.where = here();
    return t;
  }
  void advance(size_t n) { at_ += n; }

  Token lexNumber() {
    Token t = make(Token::number);
    const size_t from = at_;
    if (text_[at_] == '-') {
      t.negative = true;
      advance(1);
    }
    if (text_[at_] == '0' && at_ + 1 < text_.size() && (text_[at_ + 1] == 'x' || text_[at_ + 1] == 'X')) {
      advance(2);
      const size_t digits = at_;
      while (at_ < text_.size() && hexValue(text_[at_]) >= 0) {
        if (t.magnitude >> 60) t.overflow = true;
        t.magnitude = t.magnitude * 16 + uint64_t(hexValue(text_[at_]));
        advance(1);
      }
      if (at_ == digits) diag_.error(here(), "expected hexadecimal digits after '0x'");
    } else {
      while (at_ < text_.size() && isDigit(text_[at_])) {
        const uint64_t d = uint64_t(text_[at_] - '0');
        if (t.magnitude > (UINT64_MAX - d) / 10) t.overflow = true;
        t.magnitude = t.magnitude * 10 + d;
        advance(1);
      }
    }
    if (at_ < text_.size() && isWordChar(text_[at_])) {
      diag_.error(here(), "unexpected " + quotedBytes(std::string(1, text_[at_])) + " in a number");
      while (at_ < text_.size() && isWordChar(text_[at_])) advance(1);
    }
    t.text = text_.substr(from, at_ - from);
    return t;
  }

  Token lexText() {
    Token t = make(Token::string);
    advance(1);
    while (true) {
      if (at_ >= text_.size() || text_[at_] == '\n') {
        diag_.error(t.where, "this text has no closing '\"' on its line");
        return t;
      }
      const char c = text_[at_];
      if (c == '"') {
        advance(1);
        return t;
      }
      if (c != '\\') {
        t.text += c;
        advance(1);
        continue;
      }
      const SourceLocation escape = here();
      if (at_ + 1 >= text_.size()) {
        diag_.error(escape, "expected an escape after '\\': \\\" \\\\ \\t \\n \\r or \\xHH");
        advance(1);
        continue;
      }
      const char e = text_[at_ + 1];
      switch (e) {
        case '"': t.text += '"'; advance(2); break;
        case '\\': t.text += '\\'; advance(2); break;
        case 't': t.text += '\t'; advance(2); break;
        case 'n': t.text += '\n'; advance(2); break;
        case 'r': t.text += '\r'; advance(2); break;
        case 'x': {
          const int hi = at_ + 2 < text_.size() ? hexValue(text_[at_ + 2]) : -1;
          const int lo = at_ + 3 < text_.size() ? hexValue(text_[at_ + 3]) : -1;
          if (hi < 0 || lo < 0) {
            diag_.error(escape, "expected two hexadecimal digits after '\\x'");
            advance(2);
          } else {
            t.text += char(hi * 16 + lo);
            advance(4);
          }
          break;
        }
        default:
          diag_.error(escape, "unknown escape " + quotedBytes(std::string("\\") + e) +
                                  ": expected \\\" \\\\ \\t \\n \\r or \\xHH");
          advance(e == '\n' ? 1 : 2);
      }
    }
  }

  const SourceFile& file_;
  const std::string& text_;
  Diagnostics& diag_;
  size_t at_ = 0;
  size_t lineStart_ = 0;
  uint32_t line_ = 1;
};

}  // namespace

std::string quotedBytes(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string describe(const Token& token) {
  switch (token.kind) {
    case Token::word: return "the word '" + token.text + "'";
    case Token::number: return "the number " + token.text;
    case Token::string: return "the text " + quotedBytes(token.text);
    case Token::arrow: return "'=>'";
    case Token::open: return "'{'";
    case Token::close: return "'}'";
    case Token::comma: return "','";
    case Token::newline: return "the end of the line";
    case Token::end: return "the end of the file";
  }
  return "a token";
}

std::vector<Token> tokenize(const SourceFile& file, Diagnostics& diagnostics) {
  return Lexer(file, diagnostics).run();
}

}  // namespace urldb::rules
