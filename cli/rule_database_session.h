// The rule database (kind 5) of a started module, loaded and acquired for
// the life of the session: what the dump, write and roundtrip commands
// work on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hosting/module_host.h"

namespace urldb::cli {

class RuleDatabaseSession {
 public:
  explicit RuleDatabaseSession(const std::string& modulePath) : host_(modulePath) {}
  ~RuleDatabaseSession();
  RuleDatabaseSession(const RuleDatabaseSession&) = delete;
  RuleDatabaseSession& operator=(const RuleDatabaseSession&) = delete;

  // Starts the module (with the container file when one is named), loads
  // and acquires kind 5. Empty on success, else one line saying what failed.
  std::string open(const std::string& containerPath);
  // Unloads, serves `section` as section 7 (it must outlive the session or
  // the next reload) and loads and acquires again.
  std::string reload(std::span<const uint8_t> section);

  const RuleDatabase& database() const {
    return *static_cast<const RuleDatabase*>(descriptor_.dataPointer);
  }
  // Section 7 as the host serves it now.
  std::span<const uint8_t> section() const { return host_.section(7); }
  HostServiceFn hostService() const { return hosting::ModuleHost::hostServiceFunction(); }

 private:
  std::string loadAndAcquire();
  void close();

  hosting::ModuleHost host_;
  ViewDescriptor descriptor_{};
  bool started_ = false, loaded_ = false, acquired_ = false;
};

// Parses a non-negative decimal argument no larger than max; false when it
// is not one.
bool parseCount(const std::string& text, uint64_t max, uint64_t& value);

}  // namespace urldb::cli
