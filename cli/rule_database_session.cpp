/*
 * Carries one rule database through its life in the module: host, start, load, acquire, and back
 * again in the opposite order. The flags started_, loaded_ and acquired_ record how far that went,
 * so close and the destructor undo only the steps that succeeded. open and reload share
 * loadAndAcquire, and the methods that can fail return a message, empty on success.
 */
#include "cli/rule_database_session.h"

#include "cli/database_options.h"
#include "cli/printable.h"

namespace urldb::cli {

RuleDatabaseSession::RuleDatabaseSession(const std::string& modulePath)
    : modulePath_(modulePath),
      host_(std::make_unique<hosting::ModuleHost>(modulePath, hosting::HostMode::production)) {}

RuleDatabaseSession::RuleDatabaseSession(const Arguments& args)
    : modulePath_(modulePathOf(args)), containerPath_(args.value(kContainerOption.name)) {
  // When the arguments name a container, no host exists until openWith is called with a path and
  // builds one from it. A HostError about that file then comes back as openWith's message instead
  // of leaving this constructor.
  if (!containerPath_) host_ = std::make_unique<hosting::ModuleHost>(modulePath_, hosting::HostMode::production);
}

RuleDatabaseSession::~RuleDatabaseSession() {
  // On this path nothing is released, unloaded or stopped here; the host is only told to leave the
  // module as it is.
  if (leaveModule_ && host_) {
    host_->leaveModuleAtExit();
    return;
  }
  close();
  if (started_) host_->stop();
}

// The view is released before the database it belongs to is unloaded. Clearing the flags makes a
// second call do nothing, as when the destructor runs after a reload that failed.
void RuleDatabaseSession::close() {
  if (acquired_) host_->release(&descriptor_);
  if (loaded_) host_->unload(URLDB_KIND_RULES);
  acquired_ = loaded_ = false;
}

std::string RuleDatabaseSession::open(const std::string& containerPath) {
  return openWith(containerPath.empty() ? std::nullopt : std::optional<std::string>(containerPath));
}

std::string RuleDatabaseSession::openWith(const std::optional<std::string>& containerPath) {
  if (containerPath) {
    try {
      refuseDirectoryAsContainer(*containerPath);
      if (host_) {
        host_->useContainerFile(*containerPath);
      } else {
        host_ = std::make_unique<hosting::ModuleHost>(modulePath_, hosting::HostMode::production, *containerPath);
      }
    } catch (const hosting::HostError& e) {
      return e.what();
    }
  }
  if (const uint32_t r = host_->start(); r != URLDB_OK)
    return "the module did not start (result " + std::to_string(r) + ")";
  started_ = true;
  // Tested ahead of the load so that a container without rules gets its own message. started_ is
  // already set, so the destructor still stops the module.
  if (host_->section(7).empty()) return "the container has no section 7 (the rule database)";
  return loadAndAcquire();
}

std::string RuleDatabaseSession::reload(std::span<const uint8_t> section) {
  // The old database is given up before the new section is tried, so after a failed load the
  // session has none. Nothing read through the old view may be used after this call.
  close();
  host_->setSection(7, section);
  return loadAndAcquire();
}

std::string RuleDatabaseSession::loadAndAcquire() {
  if (const uint32_t r = host_->load(URLDB_KIND_RULES); r != URLDB_OK)
    return "the rule database (kind 5) did not load (result " + std::to_string(r) + ")";
  // Set before the acquire, so that a failing acquire still leads to an unload in close.
  loaded_ = true;
  descriptor_ = ViewDescriptor{};
  descriptor_.descriptorVersion = 3;
  if (const uint32_t r = host_->acquire(URLDB_KIND_RULES, &descriptor_);
      r != URLDB_OK || descriptor_.dataPointer == nullptr)
    return "the rule database (kind 5) could not be acquired (result " + std::to_string(r) + ")";
  acquired_ = true;
  return {};
}

// Returns -1 when the command can go on, with root left untouched if the option is absent, else
// the exit code to return. The command must declare --root, or the lookup throws.
int readRootOption(const Arguments& args, std::optional<uint64_t>& root) {
  if (const auto v = args.value("--root")) {
    root = decimalIn(*v, 0, 254);
    if (!root) return args.usageError("--root takes a root number 0 to 254, not " + inQuotes(*v));
  }
  return -1;
}

std::string missingRoot(const std::optional<uint64_t>& root, size_t rootCount) {
  // Roots are numbered from 0, so with 3 roots the number 2 passes and 3 is reported. No root
  // given is no error.
  if (!root || *root < rootCount) return "";
  return "there is no root " + std::to_string(*root) + " (the database has " + std::to_string(rootCount) + ")";
}

}  // namespace urldb::cli
