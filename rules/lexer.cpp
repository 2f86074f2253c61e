/*
 * Turns the text of a rules file into tokens, one for each call of next(), which skips blanks and
 * comments and picks the kind of token by its first character. Numbers and quoted texts have
 * scanners of their own that move the same read position, while a new line begins only where
 * next() meets a line break. A token's location is taken before its bytes are consumed. Bad input
 * does not stop the scan: it is reported through fault(), then skipped or kept in the token, and
 * reading goes on.
 */
#include "rules/lexer.h"

#include "text/ascii.h"

namespace urldb::rules {

namespace {

using urldb::text::hexValue;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) { return isLetter(c) || isDigit(c) || c == '-' || c == '_'; }

}  // namespace

Token Lexer::make(Token::Kind kind) const {
  Token t;
  t.kind = kind;
  t.where = here();
  return t;
}

Token Lexer::next() {
  while (at_ < text_.size()) {
    const char c = text_[at_];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++at_;
    } else if (c == '#') {
      while (at_ < text_.size() && text_[at_] != '\n') ++at_;
    } else if (c == '\n') {
      // Made before the line counter moves, so the break is located on the line it ends. The
      // counter and the base for columns must then move together.
      Token t = make(Token::newline);
      quietLine_ = false;
      ++at_;
      ++line_;
      lineStart_ = at_;
      return t;
    } else if (c == '"') {
      return lexText();
    } else if (isDigit(c) || (c == '-' && at_ + 1 < text_.size() && isDigit(text_[at_ + 1]))) {
      return lexNumber();
    } else if (isLetter(c)) {
      Token t = make(Token::word);
      const size_t from = at_;
      while (at_ < text_.size() && isWordChar(text_[at_])) ++at_;
      t.text.assign(text_, from, at_ - from);
      return t;
    } else if (c == '=' && at_ + 1 < text_.size() && text_[at_ + 1] == '>') {
      Token t = make(Token::arrow);
      at_ += 2;
      return t;
    } else if (c == '{' || c == '}' || c == ',') {
      Token t = make(c == '{' ? Token::open : c == '}' ? Token::close : Token::comma);
      ++at_;
      return t;
    } else {
      // A character of UTF-8 (or what looks like one) is one fault, not one
      // per byte.
      size_t end = at_ + 1;
      // Lead bytes of UTF-8 start at 0xC0 and up to three continuation bytes are taken with them.
      // E2 82 AC is one fault of three bytes; a continuation byte without a lead is a fault of
      // one.
      if (static_cast<unsigned char>(c) >= 0xC0)
        while (end < text_.size() && end - at_ < 4 && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) ++end;
      fault(here(), "unexpected character " + quotedBytes(std::string_view(text_).substr(at_, end - at_)) +
                              ": expected a word, a number, a quoted text, '=>', '{', '}' or ','");
      at_ = end;
    }
  }
  return make(Token::end);
}

// next() calls this at a digit, or at a '-' with a digit behind it, so the byte after the sign can
// be read without a bounds check.
Token Lexer::lexNumber() {
  Token t = make(Token::number);
  const size_t from = at_;
  if (text_[at_] == '-') {
    t.negative = true;
    ++at_;
  }
  if (text_[at_] == '0' && at_ + 1 < text_.size() && (text_[at_ + 1] == 'x' || text_[at_ + 1] == 'X')) {
    at_ += 2;
    const size_t digits = at_;
    while (at_ < text_.size() && hexValue(text_[at_]) >= 0) {
      // One more digit shifts the value by four bits, so a bit set in the top four would be lost.
      // Sixteen significant digits fit, a seventeenth sets the flag.
      if (t.magnitude >> 60) t.overflow = true;
      t.magnitude = t.magnitude * 16 + uint64_t(hexValue(text_[at_]));
      ++at_;
    }
    if (at_ == digits) fault(here(), "expected hexadecimal digits after '0x'");
  } else {
    while (at_ < text_.size() && isDigit(text_[at_])) {
      const uint64_t d = uint64_t(text_[at_] - '0');
      // Tests whether magnitude * 10 + d passes 2^64 - 1 without computing it. After
      // 1844674407370955161 a 5 still fits exactly, a 6 overflows.
      if (t.magnitude > (UINT64_MAX - d) / 10) t.overflow = true;
      t.magnitude = t.magnitude * 10 + d;
      ++at_;
    }
  }
  if (at_ < text_.size() && isWordChar(text_[at_])) {
    // "12ab" is one faulty number, not a number and a word: the tail is consumed and stays in the
    // token's text.
    fault(here(), "unexpected " + quotedBytes(std::string(1, text_[at_])) + " in a number");
    while (at_ < text_.size() && isWordChar(text_[at_])) ++at_;
  }
  t.text.assign(text_, from, at_ - from);
  return t;
}

Token Lexer::lexText() {
  Token t = make(Token::string);
  ++at_;
  while (true) {
    if (at_ >= text_.size() || text_[at_] == '\n') {
      // Reported at the opening quote. The line break is not consumed, so next() still returns it
      // and the statement can end there.
      fault(t.where, "this text has no closing '\"' on its line");
      return t;
    }
    const char c = text_[at_];
    if (c == '"') {
      ++at_;
      return t;
    }
    if (c != '\\') {
      // Plain bytes up to the next quote, escape or line end in one piece.
      size_t end = at_;
      while (end < text_.size() && text_[end] != '"' && text_[end] != '\\' && text_[end] != '\n') ++end;
      t.text.append(text_, at_, end - at_);
      at_ = end;
      continue;
    }
    const SourceLocation escape = here();
    if (at_ + 1 >= text_.size()) {
      fault(escape, "expected an escape after '\\': \\\" \\\\ \\t \\n \\r or \\xHH");
      ++at_;
      continue;
    }
    const char e = text_[at_ + 1];
    switch (e) {
      case '"': t.text += '"'; at_ += 2; break;
      case '\\': t.text += '\\'; at_ += 2; break;
      case 't': t.text += '\t'; at_ += 2; break;
      case 'n': t.text += '\n'; at_ += 2; break;
      case 'r': t.text += '\r'; at_ += 2; break;
      case 'x': {
        // A digit beyond the end of the file counts as a bad one. After a fault only the "\x" is
        // skipped, so a quote right behind it still closes the text.
        const int hi = at_ + 2 < text_.size() ? hexValue(text_[at_ + 2]) : -1;
        const int lo = at_ + 3 < text_.size() ? hexValue(text_[at_ + 3]) : -1;
        if (hi < 0 || lo < 0) {
          fault(escape, "expected two hexadecimal digits after '\\x'");
          at_ += 2;
        } else {
          t.text += char(hi * 16 + lo);
          at_ += 4;
        }
        break;
      }
      default:
        fault(escape, "unknown escape " + quotedBytes(std::string("\\") + e) +
                                ": expected \\\" \\\\ \\t \\n \\r or \\xHH");
        // At a line end only the backslash is skipped, so that the loop meets the break and ends
        // the text.
        at_ += e == '\n' ? 1 : 2;
    }
  }
}

std::string quotedBytes(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : bytes) {
    // Where char is signed, 0xE9 would be negative and the shift below would give an index outside
    // the table.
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
  Lexer lexer(file, diagnostics);
  std::vector<Token> out;
  // The token is stored before its kind is tested, so the result holds at least the end token.
  do out.push_back(lexer.next());
  while (out.back().kind != Token::end);
  return out;
}

}  // namespace urldb::rules
