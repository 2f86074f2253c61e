// How messages quote input: which bytes are escaped
// and which stay, at the edges of UTF-8.
#include "text/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using urldb::text::inQuotes;
using urldb::text::printable;

TEST(Printable, EscapesExactlyTheBytesThatAreNotPrintable) {
  struct Case {
    std::string input;
    std::string shown;
  };
  const Case cases[] = {
      {"http://a.test/x?y=1#z ~", "http://a.test/x?y=1#z ~"},
      {"C:\\dir\\file", "C:\\dir\\file"},  // backslashes stay: Windows paths read as they are
      {std::string("a\0b", 3), "a\\x00b"},
      {"\n\r\t\x0b\x1b[2J\x7f", "\\n\\r\\t\\x0b\\x1b[2J\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},  // é € 😀
      {"\xc2\xa0", "\xc2\xa0"},                   // U+00A0, the first printable after the C1 controls
      {"\xc2\x85\xc2\x9f", "\\xc2\\x85\\xc2\\x9f"},  // C1 controls (NEL, U+009F)
      {"\xff\xfe", "\\xff\\xfe"},                  // never UTF-8
      {"\xc0\xaf", "\\xc0\\xaf"},                  // overlong '/'
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},          // overlong, three bytes
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"ab\xe2\x82", "ab\\xe2\\x82"},              // cut short at the end
      {"\xe2\x82z", "\\xe2\\x82z"},                // cut short before ASCII
      {"\xc3\xc3\xa9", "\\xc3\xc3\xa9"},           // a lead byte, then a whole sequence
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printable(c.input), c.shown) << c.shown;
    EXPECT_EQ(printable(printable(c.input)), c.shown) << "escaping twice changes nothing: " << c.shown;
  }
  EXPECT_EQ(inQuotes("a\nb"), "'a\\nb'");
  EXPECT_EQ(inQuotes(""), "''");
}

TEST(Printable, MarksTheColumnWhereAByteShows) {
  struct Case {
    std::string input;
    size_t offset;
    size_t column;
  };
  const Case cases[] = {
      {"abc", 0, 0},
      {"abc", 2, 2},
      {"abc", 3, 3},                       // the end
      {"abc", 99, 3},                      // past the end
      {std::string("\0\x1b\xff\x9bz", 5), 4, 16},  // after four escapes of four characters
      {"\tz", 1, 2},                        // \t is two
      {"\xc3\xa9z", 2, 1},                   // é is one
      {"\xc3\xa9z", 1, 0},                   // inside é: é itself
      {"\xc2\x9bz", 2, 8},                   // a C1 control in UTF-8: two escapes
  };
  for (const Case& c : cases) {
    const urldb::text::MarkedText marked = urldb::text::printableMarked(c.input, c.offset);
    EXPECT_EQ(marked.shown, printable(c.input));
    EXPECT_EQ(marked.column, c.column) << printable(c.input) << " at " << c.offset;
  }
}

}  // namespace
