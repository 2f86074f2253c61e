/*
 * Serves a rule database that can be replaced while readers are matching against it. open() and
 * reload() both end in publish(), which builds a complete snapshot and then swaps it in under a
 * short lock. Readers hold snapshots by shared pointer and compare a generation number to learn of
 * a newer one. Replaced snapshots wait in a retired list until releaseRetired() finds that no
 * reader holds them.
 */
#include "cli/live_rules.h"

#include "cli/database_options.h"

namespace urldb::cli {

LiveRules::Snapshot::~Snapshot() {
  // The host is set only after a successful acquire, so a snapshot dropped halfway through
  // publish() releases nothing.
  if (host_ != nullptr) host_->release(&descriptor_);
}

LiveRules::LiveRules(const std::string& modulePath, std::string containerPath, ExtraLoader extraLoader)
    : host_(modulePath), containerPath_(std::move(containerPath)), extraLoader_(std::move(extraLoader)) {}

LiveRules::~LiveRules() {
  {
    std::lock_guard<std::mutex> guard(publishMutex_);
    // Snapshots call back into host_ when they die, so they must go before the unload and stop
    // below.
    current_.reset();  // readers are gone by now: these release the last descriptors
    retired_.clear();
  }
  if (started_) {
    host_.unload(URLDB_KIND_RULES);
    host_.stop();
  }
}

std::string LiveRules::open() {
  std::lock_guard<std::mutex> guard(reloadMutex_);
  if (!containerPath_.empty()) {
    try {
      refuseDirectoryAsContainer(containerPath_);
      // Chosen before start(), so the module starts on this file's sections.
      host_.useContainerFile(containerPath_);
    } catch (const hosting::HostError& e) {
      return e.what();
    }
  }
  if (const uint32_t r = host_.start(); r != URLDB_OK)
    return "the module did not start (result " + std::to_string(r) + ")";
  started_ = true;
  return publish();
}

std::string LiveRules::reload() {
  std::lock_guard<std::mutex> guard(reloadMutex_);
  if (!containerPath_.empty()) {
    try {
      refuseDirectoryAsContainer(containerPath_);
      host_.useContainerFile(containerPath_);  // verified first: a damaged file changes nothing
    } catch (const hosting::HostError& e) {
      return e.what();
    }
  }
  return publish();
}

// Runs with reloadMutex_ held by its caller, so one snapshot is built at a time. Each early return
// leaves current_ alone, and readers keep the rules they have.
std::string LiveRules::publish() {
  const std::string where = containerPath_.empty() ? host_.containerOrigin() : containerPath_;
  if (host_.section(7).empty()) return where + ": the container has no section 7 (the rule database)";
  auto next = std::make_shared<Snapshot>();
  if (extraLoader_) {
    if (std::string why = extraLoader_(containerPath_, next->extra_); !why.empty()) return why;
  }
  if (const uint32_t r = host_.load(URLDB_KIND_RULES); r != URLDB_OK)
    return where + ": the rule database (kind 5) did not load (result " + std::to_string(r) + ")";
  next->descriptor_.descriptorVersion = 3;
  if (const uint32_t r = host_.acquire(URLDB_KIND_RULES, &next->descriptor_);
      r != URLDB_OK || next->descriptor_.dataPointer == nullptr)
    return where + ": the rule database (kind 5) could not be acquired (result " + std::to_string(r) + ")";
  next->host_ = &host_;
  next->database_ = static_cast<const RuleDatabase*>(next->descriptor_.dataPointer);
  next->tags_ = client::TagTable(*next->database_);
  next->generation_ = generation_.load() + 1;
  {
    std::lock_guard<std::mutex> guard(publishMutex_);
    // The retired list keeps its own reference, so a reader letting go of an old snapshot does not
    // run its destructor.
    if (current_) retired_.push_back(std::move(current_));
    current_ = std::move(next);
    // Stored after current_ is set: a reader that sees the new number and takes the lock finds the
    // new snapshot.
    generation_.store(current_->generation_, std::memory_order_release);
  }
  return {};
}

size_t LiveRules::releaseRetired() {
  std::vector<std::shared_ptr<const Snapshot>> done;
  size_t held = 0;
  {
    std::lock_guard<std::mutex> guard(publishMutex_);
    // A retired snapshot is never handed out again, so once this is its
    // only holder no reader can come back to it.
    for (size_t i = 0; i < retired_.size();) {
      if (retired_[i].use_count() == 1) {
        done.push_back(std::move(retired_[i]));
        // The last entry fills the gap and i stays put, so that the moved entry is examined next.
        retired_[i] = std::move(retired_.back());
        retired_.pop_back();
      } else {
        ++i;
      }
    }
    held = retired_.size();
  }
  return held;  // `done` releases its descriptors here, outside the lock
}

void LiveRules::current(std::shared_ptr<const Snapshot>& cached) const {
  // The usual path takes no lock. The cached pointer is read and replaced unguarded, so each
  // reader thread needs its own.
  if (cached && cached->generation_ == generation_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(publishMutex_);
  cached = current_;
}

std::shared_ptr<const LiveRules::Snapshot> LiveRules::current() const {
  std::lock_guard<std::mutex> guard(publishMutex_);
  return current_;
}

}  // namespace urldb::cli
