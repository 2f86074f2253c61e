// A rule database that stays in service while it is replaced.
//
// LiveRules starts the module with a container file and publishes the rule
// database (kind 5) as a Snapshot: an acquired descriptor, with the tags of
// its database read once (client/tag_table.h), that readers share.
// reload() switches the host to the file's current bytes and sends a
// replacing load; on success the new snapshot is published and the old one
// is retired: releaseRetired() releases it once its last reader has let go
// of it (the module frees the replaced view then, which takes a while for a
// large database: so the thread that calls releaseRetired pays for it, not
// a reader). When the new container is damaged or does not load,
// the old snapshot goes on serving and reload() says why.
//
// Readers call current() as often as they like: it costs one atomic load
// when nothing changed since the reader's last call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/tag_table.h"
#include "hosting/module_host.h"
#include "urldb/abi.h"

namespace urldb::cli {

class LiveRules {
 public:
  // One published database. Holding it keeps its view alive.
  class Snapshot {
   public:
    ~Snapshot();
    const RuleDatabase& database() const { return *database_; }
    // The tags of database(), read once when it was published.
    const client::TagTable& tags() const { return tags_; }
    uint64_t generation() const { return generation_; }
    // A caller's data carried with the snapshot (the id map of its container).
    const std::shared_ptr<const void>& extra() const { return extra_; }

   private:
    friend class LiveRules;
    hosting::ModuleHost* host_ = nullptr;
    ViewDescriptor descriptor_{};
    const RuleDatabase* database_ = nullptr;
    client::TagTable tags_;
    uint64_t generation_ = 0;
    std::shared_ptr<const void> extra_;
  };

  // Loads what extra data a container's snapshot carries; empty string on
  // success, else why it failed (the reload then fails and the old one stays).
  using ExtraLoader = std::function<std::string(const std::string& containerPath,
                                                std::shared_ptr<const void>& extra)>;

  LiveRules(const std::string& modulePath, std::string containerPath, ExtraLoader extraLoader = {});
  ~LiveRules();
  LiveRules(const LiveRules&) = delete;
  LiveRules& operator=(const LiveRules&) = delete;

  // Starts the module and publishes the first snapshot. Empty on success,
  // else one line saying what failed. With an empty container path the
  // module's embedded container is used (and reload reloads it).
  std::string open();
  // Publishes the container file's current bytes. Empty on success, else one
  // line saying what failed; the previous snapshot then stays current.
  std::string reload();

  // Releases the retired snapshots that no reader holds any more; returns
  // how many are still held.
  size_t releaseRetired();

  // The current snapshot. `cached` is the caller's own copy: it is replaced
  // only when a newer snapshot was published.
  void current(std::shared_ptr<const Snapshot>& cached) const;
  std::shared_ptr<const Snapshot> current() const;

  HostServiceFn hostService() const { return hosting::ModuleHost::hostServiceFunction(); }
  const std::string& containerPath() const { return containerPath_; }

 private:
  std::string publish();

  hosting::ModuleHost host_;
  std::string containerPath_;
  ExtraLoader extraLoader_;
  bool started_ = false;
  std::mutex reloadMutex_;  // one reload at a time
  mutable std::mutex publishMutex_;
  std::shared_ptr<const Snapshot> current_;
  std::vector<std::shared_ptr<const Snapshot>> retired_;  // replaced, maybe still read
  std::atomic<uint64_t> generation_{0};
};

}  // namespace urldb::cli
