// A rule database section lent to a started module as section 7, loaded
// and acquired as kind 5, for tests that match through the module's own
// rule trees.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hosting/module_host.h"

namespace urldb::testing {

class LoadedRuleSection {
 public:
  // `host` must be started before load() and outlive the last unload().
  explicit LoadedRuleSection(hosting::ModuleHost& host) : host_(host) {}
  LoadedRuleSection(const LoadedRuleSection&) = delete;
  LoadedRuleSection& operator=(const LoadedRuleSection&) = delete;

  // Unloads what was loaded, keeps `bytes` and lends them as section 7,
  // then loads and acquires kind 5; a failure of either fails the test.
  void load(const std::vector<uint8_t>& bytes) {
    unload();
    section_ = bytes;
    host_.setSection(7, section_);
    ASSERT_EQ(host_.load(URLDB_KIND_RULES), 0u);
    descriptor_ = ViewDescriptor{};
    descriptor_.descriptorVersion = 3;
    ASSERT_EQ(host_.acquire(URLDB_KIND_RULES, &descriptor_), 0u);
    loaded_ = true;
  }
  // Releases and unloads kind 5, when load() succeeded; the fixture's
  // TearDown calls it before it stops the module.
  void unload() {
    if (!loaded_) return;
    host_.release(&descriptor_);
    host_.unload(URLDB_KIND_RULES);
    loaded_ = false;
  }
  const RuleDatabase& db() const { return *static_cast<const RuleDatabase*>(descriptor_.dataPointer); }

 private:
  hosting::ModuleHost& host_;
  std::vector<uint8_t> section_;
  ViewDescriptor descriptor_{};
  bool loaded_ = false;
};

}  // namespace urldb::testing
