// The path a file load hands to the FileSource: whole below 260 UTF-16
// units, else its first 259 units, always terminated.
#include <gtest/gtest.h>

#include <string>

#include "sources/file_source.h"

namespace urldb {
namespace {

TEST(FileSourcePath, CopiesWholeBelow260UnitsAndCutsLongerOnes) {
  for (size_t length : {0u, 1u, 258u, 259u, 260u, 300u, 1000u}) {
    SCOPED_TRACE(length);
    std::u16string path(length, u'x');
    for (size_t i = 0; i < length; ++i) path[i] = char16_t(0x100 + i);  // beyond 8 bits
    FileSource source;
    for (uint16_t& unit : source.path) unit = 0xFFFF;
    source.setPath(reinterpret_cast<const uint16_t*>(path.c_str()));
    const size_t kept = std::min<size_t>(length, 259);
    for (size_t i = 0; i < kept; ++i) ASSERT_EQ(source.path[i], path[i]) << i;
    EXPECT_EQ(source.path[kept], 0u);
    EXPECT_EQ(source.useCount, 0u);
    EXPECT_EQ(source.fileBuffer, nullptr);
  }
}

}  // namespace
}  // namespace urldb
