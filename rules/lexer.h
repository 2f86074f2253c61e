// The rule language's tokens. The language is line-oriented: a line break
// ends a statement, so it is a token of its own; "#" starts a comment that
// runs to the end of the line.
//
//   word     letters, digits, "-" and "_", starting with a letter: host, starts
//   number   decimal digits, with an optional "-": 90001, -1; or hexadecimal
//            after "0x": 0x5A17 (any value up to 2^64 - 1)
//   text     between double quotes, with the escapes \" \\ \t \n \r and \xHH
//            (any byte); no line break inside
//   =>  {  }  ,
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rules/diagnostics.h"

namespace urldb::rules {

struct Token {
  enum Kind : uint8_t { word, number, string, arrow, open, close, comma, newline, end };
  Kind kind = end;
  SourceLocation where;
  std::string text;       // word: the word; text: the unescaped bytes; number: as written
  uint64_t magnitude = 0; // number: the absolute value
  bool negative = false;  // number: written with "-"
  bool overflow = false;  // number: too large for 64 bits
};

// A short name of a token for messages: "the word 'is'", "a number", "the
// end of the line".
std::string describe(const Token& token);

// Tokens of `file` one at a time; after the last, `end` tokens for ever.
class Lexer {
 public:
  // A UTF-8 byte order mark at the start is skipped.
  Lexer(const SourceFile& file, Diagnostics& diagnostics) : file_(file), text_(file.text), diag_(diagnostics) {
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) at_ = lineStart_ = 3;
  }
  Token next();
  // Faults from here to the end of the line are not reported: the parser
  // skips the rest of a line it found faulty, and what it skips would only
  // repeat the fault in other words.
  void quietToLineEnd() { quietLine_ = true; }
  // Whether a fault was found on `line` (the last line with one counts): a
  // statement whose line held a bad token is dropped, so that the compiler
  // does not judge what the lexer already refused.
  bool faultOnLine(uint32_t line) const { return faultLine_ == line; }

 private:
  void fault(const SourceLocation& where, std::string message) {
    faultLine_ = where.line;
    if (!quietLine_) diag_.error(where, std::move(message));
  }
  SourceLocation here() const { return {&file_, line_, uint32_t(at_ - lineStart_ + 1)}; }
  Token make(Token::Kind kind) const;
  Token lexNumber();
  Token lexText();

  const SourceFile& file_;
  const std::string& text_;
  Diagnostics& diag_;
  size_t at_ = 0;
  size_t lineStart_ = 0;
  uint32_t line_ = 1;
  bool quietLine_ = false;
  uint32_t faultLine_ = 0;
};

// Every token of `file`, ending with one `end` token. Faults (a stray
// character, an unterminated text, a bad escape) go to `diagnostics`; the
// lexer skips the fault and goes on.
std::vector<Token> tokenize(const SourceFile& file, Diagnostics& diagnostics);

// `bytes` written so that a message shows it on one line: printable ASCII
// as it is, other bytes as \xHH, quotes and backslashes escaped.
std::string quotedBytes(std::string_view bytes);

}  // namespace urldb::rules
