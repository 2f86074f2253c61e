// Input quoted in messages (URLs, lines, arguments, file names, the source
// line under a compiler error) goes through here, so that a binary byte in
// the input can never reach the terminal raw or break a one-line message in
// two. Every layer outside the module that writes messages uses it: the
// rule compiler and the list importer as much as the command.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace urldb::text {

// `text` with every byte that is not printable written as an escape: \n,
// \r, \t, and \xHH for every other control byte (0x00 to 0x1F, 0x7F), for
// each byte of a C1 control (U+0080 to U+009F in UTF-8) and for each byte
// that is not part of valid UTF-8. Printable ASCII and valid UTF-8 stay as
// they are, backslashes too (Windows paths stay readable), so the function
// changes nothing in text it has already escaped.
std::string printable(std::string_view text);

// printable(text) between single quotes: 'text'.
std::string inQuotes(std::string_view text);

// Appends printable(text) to out.
void appendPrintable(std::string& out, std::string_view text);

// printable(text), and the column at which the byte at `offset` shows in
// it, counted from 0 in characters (an escape is as many characters as it
// has; a character of UTF-8 is one): a caret after `column` spaces stands
// under that byte. An offset inside a character of UTF-8 marks the
// character; an offset at or past the end marks the place after the text.
struct MarkedText {
  std::string shown;
  size_t column = 0;
};
MarkedText printableMarked(std::string_view text, size_t offset);

}  // namespace urldb::text
