// Shared fixture of the black-box module tests: the real liburldb.so,
// started by the reference host, with small section payloads that the raw
// kinds (6, 7, 8, and the raw mode of kinds 0, 2 to 5) lend as they are.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hosting/module_host.h"
#include "tests/module/suite_host_mode.h"

namespace urldb::testing {

// Section 8 as it ships: 24 bytes starting "DRS_".
inline const std::vector<uint8_t>& section8Bytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(24);
    std::memcpy(b.data(), "DRS_", 4);
    for (size_t i = 4; i < b.size(); ++i) b[i] = uint8_t(i * 7);
    return b;
  }();
  return bytes;
}

// Payloads for sections 1 to 7: id-tagged filler, distinct lengths.
inline const std::vector<uint8_t>& fillerSection(uint32_t id) {
  static const std::vector<std::vector<uint8_t>> all = [] {
    std::vector<std::vector<uint8_t>> v(9);
    for (uint32_t s = 1; s <= 7; ++s) v[s] = std::vector<uint8_t>(100 + s, uint8_t(s));
    return v;
  }();
  return all[id];
}

// Calls fn with bit 31 set and the arguments after `code` as a va_list, as
// a caller forwarding its own argument list does.
inline uint32_t callWithList(ModuleServiceFn fn, uint32_t code, ...) {
  va_list list;
  va_start(list, code);
  const uint32_t result = fn(code | URLDB_CODE_VA_LIST, list);
  va_end(list);
  return result;
}

// A host with every section set and the module started. TearDown stops it
// and checks that the module gave back everything it took (but the sections
// a test declares kept).
class StartedModule : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint32_t id = 1; id <= 7; ++id) host.setSection(id, fillerSection(id));
    host.setSection(8, section8Bytes());
    ASSERT_EQ(host.start(), 0u);
  }

  void TearDown() override {
    EXPECT_EQ(host.stop(), 0u);
    expectNothingHeld();
  }

  void expectNothingHeld() {
    EXPECT_EQ(host.liveAllocations(), keptAllocations);
    for (uint32_t id = 1; id <= 8; ++id) {
      EXPECT_EQ(host.counters().sectionsOutstanding(id), keptSections[id]) << "section " << id;
    }
    EXPECT_EQ(host.counters().badFrees.load(), 0u);
    EXPECT_EQ(host.counters().badSectionReturns.load(), 0u);
    EXPECT_EQ(host.counters().filesOpened.load(), host.counters().filesClosed.load());
    EXPECT_EQ(host.counters().locksCreated.load(), host.counters().locksDestroyed.load());
  }

  ModuleServiceFn svc() const { return host.service(); }

  // Sections a test leaves lent on purpose, by id: a view still held at
  // stop is ended without its unload and keeps its section for the life of
  // the module image.
  std::array<int64_t, 9> keptSections{};
  // Blocks a test leaves allocated on purpose: the objects of such views.
  uint64_t keptAllocations = 0;

  hosting::ModuleHost host{URLDB_MODULE_PATH, urldb::testing::suiteHostMode()};
};

}  // namespace urldb::testing
