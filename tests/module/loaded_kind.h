// A started module over test-owned sections, and the descriptor of a loaded
// kind, for tests of the published records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "hosting/module_host.h"
#include "tests/module/suite_host_mode.h"

namespace urldb::testing {

class ModuleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<hosting::ModuleHost>(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
    ASSERT_EQ(host->start(), 0u);
    startAllocations_ = host->liveAllocations();  // the registry's own
  }
  void TearDown() override {
    host->stop();
    host.reset();
  }

  // Loads `kind` parsed from `section` (lent in place as section `id`);
  // returns the load's result and, on success, fills `out`.
  uint32_t loadFrom(uint32_t id, int32_t kind, std::vector<uint8_t>& section,
                    ViewDescriptor* out = nullptr) {
    host->setSection(id, section);
    const uint32_t r = host->load(kind);
    if (r == 0 && out != nullptr) *out = descriptorOf(kind);
    return r;
  }

  // The values a version-3 descriptor of a loaded kind receives; the
  // descriptor itself is released again.
  ViewDescriptor descriptorOf(int32_t kind) {
    ViewDescriptor d{};
    d.descriptorVersion = 3;
    EXPECT_EQ(host->acquire(kind, &d), 0u);
    ViewDescriptor copy = d;
    host->release(&d);
    return copy;
  }

  template <typename Record>
  const Record& recordOf(const ViewDescriptor& d) {
    return *static_cast<const Record*>(d.dataPointer);
  }

  // After an unload of every kind: no memory, section or file left held.
  void expectNothingHeld() {
    for (int32_t kind = 0; kind < URLDB_KIND_COUNT; ++kind) host->unload(kind);
    EXPECT_EQ(host->liveAllocations(), startAllocations_);
    for (uint32_t id = 1; id <= 8; ++id) EXPECT_EQ(host->counters().sectionsOutstanding(id), 0) << id;
    EXPECT_EQ(host->counters().filesOpened.load(), host->counters().filesClosed.load());
  }

  std::unique_ptr<hosting::ModuleHost> host;

 private:
  uint64_t startAllocations_ = 0;
};

}  // namespace urldb::testing
