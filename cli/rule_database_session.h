// The rule database (kind 5) of a started module, loaded and acquired for
// the life of the session: what the dump, write and roundtrip commands
// work on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/options.h"
#include "hosting/module_host.h"

namespace urldb::cli {

class RuleDatabaseSession {
 public:
  // A production host over the module (loaded now).
  explicit RuleDatabaseSession(const std::string& modulePath);
  // The module and container that --module and --container choose. With a
  // container file the module is loaded by open(), which then serves the
  // file's sections from the start and leaves the embedded container
  // unchecked; without one it is loaded now.
  explicit RuleDatabaseSession(const Arguments& args);
  ~RuleDatabaseSession();
  RuleDatabaseSession(const RuleDatabaseSession&) = delete;
  RuleDatabaseSession& operator=(const RuleDatabaseSession&) = delete;

  // Starts the module (with the container file when one is named), loads
  // and acquires kind 5. Empty on success, else one line saying what failed.
  std::string open(const std::string& containerPath);
  // The same with the container of --container, when the session was made
  // from the command's arguments.
  std::string open() { return openWith(containerPath_); }
  // For a command that ends the process with the session: the session's end
  // then leaves the database loaded and the module started (see
  // ModuleHost::leaveModuleAtExit), which spares the time of freeing every
  // block of the database one by one.
  void leaveModuleAtExit() { leaveModule_ = true; }
  // Unloads, serves `section` as section 7 (it must outlive the session or
  // the next reload) and loads and acquires again.
  std::string reload(std::span<const uint8_t> section);

  const RuleDatabase& database() const {
    return *static_cast<const RuleDatabase*>(descriptor_.dataPointer);
  }
  // Section 7 as the host serves it now.
  std::span<const uint8_t> section() const { return host_ ? host_->section(7) : std::span<const uint8_t>(); }
  HostServiceFn hostService() const { return hosting::ModuleHost::hostServiceFunction(); }

 private:
  std::string openWith(const std::optional<std::string>& containerPath);
  std::string loadAndAcquire();
  void close();

  std::string modulePath_;
  std::unique_ptr<hosting::ModuleHost> host_;
  std::optional<std::string> containerPath_;
  ViewDescriptor descriptor_{};
  bool started_ = false, loaded_ = false, acquired_ = false;
  bool leaveModule_ = false;
};

// Reads --root N (0 to 254) into `root`, left unset without the option.
// Returns -1 when the option is absent or sound, else the exit code after
// the usage message.
int readRootOption(const Arguments& args, std::optional<uint64_t>& root);
// "" when `root` is unset or below `rootCount`, else the one line saying
// there is no such root.
std::string missingRoot(const std::optional<uint64_t>& root, size_t rootCount);

}  // namespace urldb::cli
