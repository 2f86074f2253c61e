// The reference host serves the sections of the container embedded in the
// module image, or of a container file, lent in place.
#include <gtest/gtest.h>

#include <algorithm>

#include "dbtools/container.h"
#include "dbtools/fixture_database.h"
#include "hosting/module_host.h"
#include "tests/module/suite_host_mode.h"
#include "test_files.h"

namespace urldb {
namespace {

using hosting::HostError;
using hosting::ModuleHost;
using testing::readFileBytes;
using testing::TempFile;

struct RawKind {
  int32_t kind;
  uint32_t sectionId;
};
// Every kind with a raw mode and the section it lends.
constexpr RawKind kRawKinds[] = {{0, 1}, {2, 6}, {3, 2}, {4, 3}, {5, 7}, {6, 8}, {7, 4}, {8, 5}};

ViewDescriptor acquireV3(ModuleHost& host, int32_t kind, uint32_t* result) {
  ViewDescriptor d{};
  d.descriptorVersion = 3;
  *result = host.acquire(kind, &d);
  return d;
}

TEST(EmbeddedContainer, IsTheBuiltContainerFileInsideTheModuleImage) {
  ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  ASSERT_TRUE(host.hasContainer());
  const auto file = readFileBytes(URLDB_CONTAINER_FILE);
  const auto image = host.containerBytes();
  ASSERT_EQ(image.size(), file.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), file.begin()));
  EXPECT_EQ(host.containerSections().size(), 8u);
  EXPECT_NE(host.containerOrigin().find("(embedded)"), std::string::npos);
}

TEST(EmbeddedContainer, RawLoadsLendEachSectionInPlaceOnce) {
  ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  ASSERT_EQ(host.start(), 0u);
  const auto image = host.containerBytes();
  for (const RawKind& k : kRawKinds) {
    SCOPED_TRACE(k.kind);
    const auto payload = host.section(k.sectionId);
    ASSERT_EQ(host.loadRaw(k.kind), 0u);
    uint32_t r = 0;
    ViewDescriptor d = acquireV3(host, k.kind, &r);
    ASSERT_EQ(r, 0u);
    // The very bytes of the module image, not a copy; section 2 alone comes
    // from the host's writable copy of them.
    EXPECT_EQ(d.dataPointer, payload.data());
    const auto* lent = static_cast<const uint8_t*>(d.dataPointer);
    const bool inImage = lent >= image.data() && lent + d.rawSize <= image.data() + image.size();
    EXPECT_EQ(inImage, k.sectionId != 2);
    const auto original = host.containerSections()[k.sectionId - 1].payload;
    EXPECT_TRUE(std::equal(original.begin(), original.end(), lent, lent + d.rawSize));
    EXPECT_EQ(d.rawSize, payload.size());
    EXPECT_EQ(d.formatVersion, 0u);
    EXPECT_EQ(d.dataVersion, 0u);
    EXPECT_EQ(d.loaded, 1u);
    EXPECT_EQ(host.counters().sectionsLent[k.sectionId].load(), 1u);
    EXPECT_EQ(host.release(&d), 0u);
    EXPECT_EQ(host.unload(k.kind), 0u);
    EXPECT_EQ(host.counters().sectionsReturned[k.sectionId].load(), 1u);
    EXPECT_EQ(host.counters().sectionsOutstanding(k.sectionId), 0);
  }
  EXPECT_EQ(host.counters().badSectionReturns.load(), 0u);
  EXPECT_EQ(host.liveAllocations(), 1u);  // the registry alone
}

TEST(EmbeddedContainer, RawKind6PublishesTheDrsSection) {
  ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  ASSERT_EQ(host.start(), 0u);
  ASSERT_EQ(host.loadRaw(6), 0u);
  uint32_t r = 0;
  const ViewDescriptor d = acquireV3(host, 6, &r);
  ASSERT_EQ(r, 0u);
  ASSERT_NE(d.dataPointer, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(d.dataPointer), 4), "DRS_");
  EXPECT_EQ(d.rawSize, 24u);
  EXPECT_EQ(d.formatVersion, 0u);
  EXPECT_EQ(d.dataVersion, 0u);
  EXPECT_EQ(d.loaded, 1u);
}

TEST(EmbeddedContainer, ADamagedModuleIsRefusedWithTheReadersMessage) {
  const auto module = readFileBytes(URLDB_MODULE_PATH);
  const auto container = readFileBytes(URLDB_CONTAINER_FILE);
  const auto at = std::search(module.begin(), module.end(), container.begin(), container.end());
  ASSERT_NE(at, module.end());
  const size_t start = size_t(at - module.begin());
  struct Case {
    const char* name;
    size_t byte;  // within the container
    const char* message;
  };
  const Case cases[] = {
      {"header CRC", 8, "bad header CRC"},
      {"table entry", 28 + 4, "bad section table CRC"},
      {"first payload byte", 220, "bad payload CRC of section 1"},
      {"last payload byte", container.size() - 1, "bad payload CRC of section 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto damaged = module;
    damaged[start + c.byte] ^= 0x20;
    TempFile file(std::string("damaged-") + std::to_string(c.byte) + ".so", damaged);
    try {
      ModuleHost host(file.path());
      FAIL() << "a damaged container was accepted";
    } catch (const HostError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(file.path() + " (embedded): damaged database container: ", 0), 0u)
          << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
  }
}

#if !defined(_WIN32)
// ELF only: urldb.dll's resource and a DLL without it are checked by the
// Windows build's own tests (tests/windows).
// The section headers are read by the host alone (the dynamic loader needs
// only the program headers), so a module whose section headers are broken
// still loads and must be refused by name; one without the section loads
// with no container, and its sections are missing.
TEST(EmbeddedContainer, SectionHeadersAreCheckedAndAModuleMayCarryNone) {
  const auto module = readFileBytes(URLDB_MODULE_PATH);
  {
    auto broken = module;
    for (int i = 0; i < 8; ++i) broken[0x28 + i] = 0x7F;  // e_shoff far past the end
    TempFile file("bad-shoff.so", broken);
    try {
      ModuleHost host(file.path());
      ADD_FAILURE() << "broken section headers were accepted";
    } catch (const HostError& e) {
      EXPECT_EQ(std::string(e.what()), file.path() +
                                           ": malformed module image (the section header table "
                                           "runs past the end of the file)");
    }
  }
  {
    const std::string name = ".urldb.container";
    auto renamed = module;
    const auto at = std::search(renamed.begin(), renamed.end(), name.begin(), name.end());
    ASSERT_NE(at, renamed.end());
    *(at + 1) = 'x';
    TempFile file("no-container.so", renamed);
    ModuleHost host(file.path());
    EXPECT_FALSE(host.hasContainer());
    ASSERT_EQ(host.start(), 0u);
    EXPECT_EQ(host.loadRaw(6), URLDB_NOT_LOADED);
    EXPECT_EQ(host.counters().callsOf(URLDB_HOST_SECTION_GET), 1u);
    EXPECT_EQ(host.counters().sectionsLent[8].load(), 0u);
  }
}
#endif

TEST(ContainerFile, ReplacesTheEmbeddedSectionsAndRefusesDamage) {
  auto payloads = dbtools::fixtureSectionPayloads();
  payloads[7] = std::vector<uint8_t>{'D', 'R', 'S', '_', 'f', 'r', 'o', 'm', 'f', 'i', 'l', 'e'};
  const auto packed = dbtools::packContainer(payloads);
  TempFile good("good.container", packed);
  auto broken = packed;
  broken.resize(100);
  TempFile bad("bad.container", broken);

  ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  ASSERT_EQ(host.start(), 0u);
  host.useContainerFile(good.path());
  EXPECT_EQ(host.containerOrigin(), good.path());
  ASSERT_EQ(host.loadRaw(6), 0u);
  uint32_t r = 0;
  ViewDescriptor d = acquireV3(host, 6, &r);
  ASSERT_EQ(r, 0u);
  EXPECT_EQ(d.rawSize, 12u);
  EXPECT_EQ(std::string(static_cast<const char*>(d.dataPointer), 12), "DRS_fromfile");
  EXPECT_EQ(d.dataPointer, host.section(8).data());

  // A switch while a section is out serves the new container from the next
  // fetch; the lent bytes of the old one stay until they come back.
  host.useContainerFile(good.path());
  EXPECT_NE(d.dataPointer, host.section(8).data());
  EXPECT_EQ(host.containersStillLent(), 1u);
  EXPECT_EQ(std::string(static_cast<const char*>(d.dataPointer), 12), "DRS_fromfile");
  host.release(&d);
  host.unload(6);
  EXPECT_EQ(host.containersStillLent(), 0u);
  EXPECT_EQ(host.counters().badSectionReturns.load(), 0u);

  const std::pair<std::string, std::string> refusals[] = {
      {bad.path(), bad.path() + ": damaged database container: bad length: the container is 100 bytes"},
      {good.path() + ".missing", good.path() + ".missing: cannot open the container file"},
  };
  for (const auto& [path, message] : refusals) {
    try {
      host.useContainerFile(path);
      ADD_FAILURE() << path << " was accepted";
    } catch (const HostError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
    }
  }
  // A refused file leaves the previous container serving.
  EXPECT_EQ(host.containerOrigin(), good.path());
  EXPECT_EQ(host.section(8).size(), 12u);
}

}  // namespace
}  // namespace urldb
