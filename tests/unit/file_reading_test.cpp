// Reading whole files for the tools and the command: what is read, and
// which failure a file that cannot be taken whole gives.
#include "files/file_reading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/module/test_files.h"

namespace urldb::files {
namespace {

TEST(FileReading, ReadsUpToTheBoundAndRefusesWhatLiesBeyond) {
  const urldb::testing::TempFolder folder("file-reading");
  folder.write("ten", "0123456789");
  folder.write("empty", "");
  std::filesystem::create_directory(folder.dir() / "folder");
  struct Case {
    std::string path;
    uint64_t maxBytes;
    ReadFailure failure;
    std::string bytes;
  };
  const Case cases[] = {
      {folder.path("ten"), kMaxFileBytes, ReadFailure::none, "0123456789"},
      {folder.path("ten"), 10, ReadFailure::none, "0123456789"},  // exactly the bound
      {folder.path("ten"), 9, ReadFailure::tooLarge, ""},         // refused by its size
      {folder.path("empty"), 0, ReadFailure::none, ""},
      {folder.path("missing"), kMaxFileBytes, ReadFailure::cannotOpen, ""},
      {folder.path("folder"), kMaxFileBytes, ReadFailure::isDirectory, ""},
      // A device without end, and one without size: both are read as they
      // come, and the bound ends the first.
      {"/dev/zero", 1 << 20, ReadFailure::tooLarge, ""},
      {"/dev/null", 1 << 20, ReadFailure::none, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " within " + std::to_string(c.maxBytes));
    std::string text = "left over";
    EXPECT_EQ(readWholeFile(c.path, text, c.maxBytes), c.failure);
    EXPECT_EQ(text, c.bytes);
    std::vector<uint8_t> bytes{1, 2, 3};
    EXPECT_EQ(readWholeFile(c.path, bytes, c.maxBytes), c.failure);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
  }
  EXPECT_STREQ(readFailureText(ReadFailure::tooLarge), "is larger than 4 GiB");
}

}  // namespace
}  // namespace urldb::files
