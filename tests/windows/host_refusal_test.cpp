// The Windows host refuses every file that is not a sound module with one
// line that names the file and what is wrong, and loads the real one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hosting/module_host.h"
#include "tests/windows/image_checks.h"
#include "tests/windows/pe_image.h"

namespace urldb::hosting {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string scratch(const std::string& name) {
  fs::create_directories(URLDB_TEST_TEMP_DIR);
  return (fs::path(URLDB_TEST_TEMP_DIR) / name).string();
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// urldb.dll with one byte of section `sectionId`'s payload flipped.
std::string damagedCopy(uint32_t sectionId) {
  std::string error;
  Bytes image = pe::readFile(URLDB_MODULE_PATH, &error).value_or(Bytes{});
  const auto parsed = pe::parseImage(image, &error);
  const pe::Resource* resource = parsed ? pe::databaseResource(*parsed) : nullptr;
  EXPECT_NE(resource, nullptr) << error;
  if (resource == nullptr) return {};
  // The table entry of the section: the payload offset counts from byte 12.
  const size_t entry = resource->fileOffset + 28 + 24 * (sectionId - 1);
  const uint32_t offset = uint32_t(image[entry + 8]) | uint32_t(image[entry + 9]) << 8 |
                          uint32_t(image[entry + 10]) << 16 | uint32_t(image[entry + 11]) << 24;
  image[resource->fileOffset + 12 + offset] ^= 0x20;
  const std::string path = scratch("damaged_section" + std::to_string(sectionId) + ".dll");
  writeFile(path, image);
  return path;
}

TEST(WindowsHost, RefusesFilesThatAreNotSoundModules) {
  const std::string text = scratch("notes.dll");
  std::ofstream(text) << "not an image\n";
  const std::string folder = scratch("folder.dll");
  fs::create_directories(folder);

  struct Case {
    std::string path;
    std::string reason;  // what the message, which starts with the path, names
  };
  const Case cases[] = {
      {scratch("missing.dll"), "no such module file"},
      {folder, "not a regular file"},
      {text, "not a loadable module ("},
      {URLDB_NOT_A_MODULE_PATH, "not a urldb module (no module_init_entry export)"},
      {URLDB_BARE_MODULE_PATH, "no database resource (RCDATA \"RSRC\", language 1033)"},
      {damagedCopy(1), "damaged database container: bad payload CRC of section 1"},
      {damagedCopy(8), "damaged database container: bad payload CRC of section 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      ModuleHost host(c.path);
      ADD_FAILURE() << "loaded";
    } catch (const HostError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(c.path, 0), 0u) << message;
      EXPECT_NE(message.find(": " + c.reason), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
      EXPECT_EQ(message.find('\r'), std::string::npos) << message;
    }
  }
  // Nothing of the refusals stays behind: the real module loads and serves
  // its embedded sections.
  ModuleHost host(URLDB_MODULE_PATH);
  EXPECT_TRUE(host.hasContainer());
  EXPECT_EQ(host.start(), 0u);
  EXPECT_EQ(host.stop(), 0u);
}

}  // namespace
}  // namespace urldb::hosting
