// urldb.dll as a file: the checks every module image must pass, and proof
// that each check catches the fault it names, on images that have it.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "dbtools/container.h"
#include "tests/windows/image_checks.h"
#include "tests/windows/pe_image.h"

namespace urldb::pe {
namespace {

using Bytes = std::vector<uint8_t>;

// A failed read records a test failure and yields an empty vector, so the caller goes on unless it
// tests for emptiness, as the test below does for the module.
Bytes fileBytes(const std::string& path) {
  std::string error;
  std::optional<Bytes> bytes = readFile(path, &error);
  if (!bytes) ADD_FAILURE() << error;
  return bytes.value_or(Bytes{});
}

// Writes the low byte first, as PE fields are stored: 0x1000 becomes 00 10 00 00. The caller must
// make sure that four bytes exist from `at`.
void putLe32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

// File offset of data directory `index` in a PE32+ image.
size_t directoryOffset(const Bytes& image, uint32_t index) {
  // Three of the four bytes of the PE header offset are read, which is enough for any header that
  // starts below 16 MiB.
  const size_t pe = size_t(image[0x3C]) | size_t(image[0x3D]) << 8 | size_t(image[0x3E]) << 16;
  // The 4-byte signature and 20-byte file header make 24, the fixed part of the PE32+ optional
  // header 112, and each directory entry takes 8 bytes. Index 1 therefore lies at pe + 144.
  return pe + 24 + 112 + 8 * index;
}

// Where the database resource of `image` lies (a zero entry when none).
Resource resourceOf(const Bytes& image) {
  std::string error;
  const std::optional<Image> parsed = parseImage(image, &error);
  const Resource* r = parsed ? databaseResource(*parsed) : nullptr;
  EXPECT_NE(r, nullptr) << error;
  // Returned by value because `r` points into `parsed`, which ends with this call.
  return r != nullptr ? *r : Resource{};
}

TEST(DllImage, ModuleImageIsSoundAndEachCheckCatchesItsFault) {
  const Bytes module = fileBytes(URLDB_MODULE_PATH);
  const Bytes container = fileBytes(URLDB_CONTAINER_FILE);
  ASSERT_FALSE(module.empty());
  // The repacking case below takes its payloads from this container, so it has to be sound before
  // any case runs.
  ASSERT_TRUE(dbtools::readContainer(container).ok()) << URLDB_CONTAINER_FILE;

  struct Case {
    const char* name;
    // A function rather than bytes, so that each altered image is built only when its case runs,
    // from a fresh copy of the module.
    std::function<Bytes()> image;
    std::vector<std::string> faults;  // each must appear, and nothing else
  };
  const Case cases[] = {
      {"urldb.dll as built", [&] { return module; }, {}},
      {"the same objects without the resource", [] { return fileBytes(URLDB_BARE_MODULE_PATH); },
       {"has no resource RCDATA \"RSRC\" of language 1033"}},
      {"an ordinary DLL",
       [] { return fileBytes(URLDB_NOT_A_MODULE_PATH); },
       {"has an import directory", "has an import address table",
        "exports 'not_module_init_entry' besides module_init_entry",
        "does not export module_init_entry", "its load entry does more than return TRUE",
        "has no resource RCDATA \"RSRC\" of language 1033"}},
      {"an import directory entry",
       [&] {
         Bytes b = module;
         // RVA and size are the two halves of one entry; the size 20 shows up as 0x14 in the
         // expected message. The parser doesn't follow the import directory, so the invented
         // address causes no second fault.
         putLe32(b, directoryOffset(b, kImportDirectory), 0x1000);
         putLe32(b, directoryOffset(b, kImportDirectory) + 4, 20);
         return b;
       },
       {"has an import directory (RVA 0x1000, size 0x14)"}},
      {"a payload byte of the resource flipped",
       [&] {
         Bytes b = module;
         // The XOR is certain to change the byte while the checksum stored for that payload stays
         // as it was.
         b[resourceOf(b).fileOffset + dbtools::kContainerPayloadStart + 3] ^= 0x40;
         return b;
       },
       {"its RSRC resource is not a sound container: "}},
      {"a sound container other than the build's",
       [&] {
         Bytes b = module;
         const dbtools::ContainerReadResult read = dbtools::readContainer(container);
         std::array<Bytes, 8> payloads;
         for (uint32_t id = 1; id <= 8; ++id) {
           const auto p = read.payload(id);
           payloads[id - 1].assign(p.begin(), p.end());
         }
         // Changing a payload before packing gives a container that is consistent in itself yet
         // differs from the build's, so only the comparison with the expected bytes can catch it.
         // Section ids run from 1 and the array from 0, so this is section 8.
         payloads[7].back() ^= 0x01;
         const Bytes other = dbtools::packContainer(payloads);
         const Resource r = resourceOf(b);
         // The new container is written over the old one in place, which fits only if both have
         // the same length.
         EXPECT_EQ(other.size(), r.size);
         std::copy(other.begin(), other.end(), b.begin() + r.fileOffset);
         return b;
       },
       {"its RSRC resource is not the container the build embeds"}},
      {"a file cut short", [&] { return Bytes(module.begin(), module.begin() + 100); },
       {"not a 64-bit PE image: "}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> found = moduleImageFaults(c.image(), container);
    std::string all;
    for (const std::string& f : found) all += "\n  " + f;
    // Equal counts together with the substring search below rule out unexpected faults. The search
    // lets a case give just the start of a message whose end varies.
    EXPECT_EQ(found.size(), c.faults.size()) << c.name << ":" << all;
    for (const std::string& expected : c.faults) {
      bool seen = false;
      for (const std::string& f : found) seen = seen || f.find(expected) != std::string::npos;
      EXPECT_TRUE(seen) << c.name << ": no fault '" << expected << "' among:" << all;
    }
  }
}

}  // namespace
}  // namespace urldb::pe
