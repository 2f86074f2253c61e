// A container around a new section 7: every other section kept, the file
// replaced whole or not at all.
#include "rules/container_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "dbtools/container.h"

namespace urldb::rules {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> smallContainer() {
  std::array<std::vector<uint8_t>, 8> payloads;
  for (uint32_t i = 0; i < 8; ++i) payloads[i] = std::vector<uint8_t>(10 + i, uint8_t(i + 1));
  return dbtools::packContainer(payloads);
}

std::vector<uint8_t> fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ContainerOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("urldb-output-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  size_t filesIn(const fs::path& d) const {
    return size_t(std::distance(fs::directory_iterator(d), fs::directory_iterator()));
  }
  fs::path dir;
};

TEST_F(ContainerOutput, ReplacesSectionSevenAndKeepsTheRest) {
  const std::vector<uint8_t> base = smallContainer();
  const std::vector<uint8_t> rules = {1, 2, 3};
  const fs::path out = dir / "db.container";
  writeContainer(out.string(), base, rules);
  const std::vector<uint8_t> bytes = fileBytes(out);
  const dbtools::ContainerReadResult written = dbtools::readContainer(bytes);
  const dbtools::ContainerReadResult original = dbtools::readContainer(base);
  ASSERT_TRUE(written.ok()) << written.error;
  for (uint32_t id = 1; id <= 8; ++id) {
    const auto expected = id == 7 ? std::span<const uint8_t>(rules) : original.payload(id);
    EXPECT_TRUE(std::ranges::equal(written.payload(id), expected)) << "section " << id;
  }
  EXPECT_EQ(filesIn(dir), 1u);  // no temporary file left

  // Written again over the first: the same bytes, still one file.
  writeContainer(out.string(), base, rules);
  EXPECT_EQ(fileBytes(out), bytes);
  EXPECT_EQ(filesIn(dir), 1u);
}

TEST_F(ContainerOutput, NothingIsWrittenOnFailure) {
  std::vector<uint8_t> damaged = smallContainer();
  damaged[230] ^= 1;
  const fs::path out = dir / "db.container";
  EXPECT_THROW(writeContainer(out.string(), damaged, {}), ContainerOutputError);
  EXPECT_THROW(writeFileReplacing((dir / "missing" / "x").string(), damaged), ContainerOutputError);
  EXPECT_EQ(filesIn(dir), 0u);

  // A directory in the target's place: the rename fails, the temporary goes.
  fs::create_directories(dir / "taken" / "inside");
  EXPECT_THROW(writeFileReplacing((dir / "taken").string(), damaged), ContainerOutputError);
  EXPECT_EQ(filesIn(dir), 1u);
}

// A named pipe (or a device such as /dev/null) as the target is written
// where it stands: renamed over, it would become a regular file.
TEST_F(ContainerOutput, ASpecialFileIsWrittenInPlace) {
  const fs::path pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::vector<uint8_t> bytes = smallContainer();  // well inside a pipe's buffer
  writeFileReplacing(pipe.string(), bytes);
  std::vector<uint8_t> received(bytes.size() + 1);
  const ssize_t n = ::read(reader, received.data(), received.size());
  ::close(reader);
  received.resize(n > 0 ? size_t(n) : 0);
  EXPECT_EQ(received, bytes);
  EXPECT_TRUE(fs::is_fifo(fs::status(pipe)));
  EXPECT_EQ(filesIn(dir), 1u);
}

// A symbolic link stays a link and the file it leads to is replaced; the
// temporary file goes beside that file, not beside the link.
TEST_F(ContainerOutput, ALinkIsFollowedToTheFileItNames) {
  fs::create_directories(dir / "real");
  const fs::path file = dir / "real" / "db.container";
  const fs::path link = dir / "link";
  std::ofstream(file, std::ios::binary) << "old";
  fs::create_symlink(file, link);
  const std::vector<uint8_t> bytes = smallContainer();
  writeFileReplacing(link.string(), bytes);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(fs::read_symlink(link), file);
  EXPECT_EQ(fileBytes(file), bytes);
  EXPECT_EQ(filesIn(dir), 2u);
  EXPECT_EQ(filesIn(dir / "real"), 1u);
}

TEST_F(ContainerOutput, BaseContainerFilesAreCheckedAndNamed) {
  const fs::path path = dir / "base";
  {
    std::ofstream(path, std::ios::binary) << "not a container";
  }
  try {
    readBaseContainer(path.string(), "");
    ADD_FAILURE() << "accepted a damaged base";
  } catch (const ContainerOutputError& e) {
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
  }
  EXPECT_THROW(readBaseContainer((dir / "absent").string(), ""), ContainerOutputError);
  const std::vector<uint8_t> base = smallContainer();
  writeFileReplacing(path.string(), base);
  EXPECT_EQ(readBaseContainer(path.string(), ""), base);
}

}  // namespace
}  // namespace urldb::rules
