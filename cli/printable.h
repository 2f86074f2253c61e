// Input quoted in the command's messages (URLs, lines, arguments, file
// names) goes through here, so that a binary byte in the input can never
// reach the terminal raw or break a one-line message in two.
#pragma once

#include <string>
#include <string_view>

namespace urldb::cli {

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

}  // namespace urldb::cli
