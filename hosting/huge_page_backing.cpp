#include "hosting/huge_page_backing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace urldb::hosting {

namespace {

bool switchedOffByEnvironment() {
  const char* value = std::getenv("URLDB_HUGE_PAGES");
  return value != nullptr && (std::strcmp(value, "0") == 0 || std::strcmp(value, "off") == 0);
}

// Whether [start, start + size) lies inside one of the ranges (in address order).
bool insideOne(const std::vector<platform::AddressRange>& ranges, uintptr_t start, uint64_t size) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), start,
                             [](uintptr_t at, const platform::AddressRange& r) { return at < r.end; });
  return it != ranges.end() && it->start <= start && start + size <= it->end;
}

// Every backing alive, for the fork handlers. Never destroyed: hosts may
// still go while the process runs its exit handlers.
struct Backings {
  std::mutex mutex;
  std::vector<HugePageBacking*> all;
  // The states a forked child's backings left, kept to the end of the
  // process: a mutex a thread gone with the fork may hold, or a condition
  // it waited on, is never destroyed.
  std::vector<std::shared_ptr<void>> leftAtFork;
};
Backings& backings() {
  static Backings* const all = new Backings;
  return *all;
}

}  // namespace

void HugePageBacking::State::dropQueue() {
  tally.refused += queue.size() - next;
  queue.clear();
  next = 0;
  settled.notify_all();
}

HugePageBacking::HugePageBacking(bool wanted) : wanted_(wanted), state_(std::make_shared<State>()) {
  static std::once_flag handlersSet;
  std::call_once(handlersSet, [] { platform::onFork(&beforeFork, &afterForkInParent, &afterForkInChild); });
  {
    Backings& b = backings();
    std::lock_guard<std::mutex> guard(b.mutex);
    b.all.push_back(this);
  }
  if (wanted && !switchedOffByEnvironment()) setEnabled(true);
}

HugePageBacking::~HugePageBacking() {
  {
    Backings& b = backings();
    std::lock_guard<std::mutex> guard(b.mutex);
    b.all.erase(std::find(b.all.begin(), b.all.end(), this));
  }
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->stopping = true;
    state_->dropQueue();
  }
  state_->wake.notify_all();
}

bool HugePageBacking::enabled() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->enabled;
}

bool HugePageBacking::setEnabled(bool on) {
  State& s = *state_;
  std::lock_guard<std::mutex> guard(s.mutex);
  if (!on) {
    s.enabled = false;
    s.dropQueue();
    return true;
  }
  if (s.enabled) return true;
  if (!wanted_) return false;
  if (s.page == 0) {
    const uint64_t page = platform::hugePageSize();
    unsigned shift = 0;
    while (shift < 63 && (uint64_t(1) << shift) < page) ++shift;
    // Huge pages smaller than the regions noted are left alone.
    if (page == 0 || shift < RegionSet::kShift) return false;
    s.page = page;
    s.shift = shift;
  }
  s.enabled = true;
  return true;
}

void HugePageBacking::setMinimumBytes(uint64_t bytes) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->minimumBytes = bytes;
}

std::unique_ptr<RegionSet> HugePageBacking::beginLoad() {
  State& s = *state_;
  // Made before the count of loads rises: should it throw, no load is
  // counted that no endLoad would end, which would keep the worker waiting.
  // A load within a load (none today) notes into the outer one's set.
  std::unique_ptr<RegionSet> noted = block_regions::t_loading == nullptr ? std::make_unique<RegionSet>() : nullptr;
  std::lock_guard<std::mutex> guard(s.mutex);
  ++s.loading;
  if (!s.enabled || noted == nullptr) return nullptr;
  noted->inputNeeded = s.minimumBytes / kBytesPerStoredByte;
  block_regions::t_loading = noted.get();
  if (noted->inputNeeded == 0) block_regions::noteInto(noted.get());
  return noted;
}

void HugePageBacking::endLoad(std::unique_ptr<RegionSet> noted, bool succeeded) {
  if (noted != nullptr) {
    block_regions::t_loading = nullptr;
    block_regions::noteInto(nullptr);
  }
  State& s = *state_;
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    --s.loading;
    if (noted != nullptr && succeeded && s.enabled && !s.stopping &&
        noted->size() << RegionSet::kShift >= s.minimumBytes) {
      const std::vector<uintptr_t> regions = noted->regions(s.shift);
      s.queue.erase(s.queue.begin(), s.queue.begin() + ptrdiff_t(s.next));
      s.next = 0;
      s.queue.insert(s.queue.end(), regions.begin(), regions.end());
      s.tally.queued += regions.size();
      if (!s.workerStarted && !regions.empty()) {
        try {
          std::thread([state = state_] { work(state); }).detach();
          s.workerStarted = true;
        } catch (const std::system_error&) {
          // No thread to be had: the blocks stay where they are.
          s.enabled = false;
          s.dropQueue();
        }
      }
    }
  }
  s.wake.notify_one();
}

void HugePageBacking::settle() {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.settled.wait(lock, [&s] { return s.stopping || (!s.inHand && s.next >= s.queue.size()); });
}

HugePageBacking::Tally HugePageBacking::tally() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->tally;
}

void HugePageBacking::beforeFork() { backings().mutex.lock(); }

void HugePageBacking::afterForkInParent() { backings().mutex.unlock(); }

void HugePageBacking::afterForkInChild() {
  Backings& b = backings();
  for (HugePageBacking* backing : b.all) backing->startOverInChild();
  b.mutex.unlock();
}

void HugePageBacking::startOverInChild() {
  // The child's only thread: nothing else reads or writes the old state,
  // and its mutex is not taken (a thread gone with the fork may hold it).
  const State& old = *state_;
  auto fresh = std::make_shared<State>();
  fresh->page = old.page;
  fresh->shift = old.shift;
  fresh->enabled = old.enabled;
  fresh->minimumBytes = old.minimumBytes;
  fresh->tally = old.tally;
  // What was queued or in hand is dropped.
  fresh->tally.refused += old.queue.size() - old.next + (old.inHand ? 1 : 0);
  backings().leftAtFork.push_back(std::move(state_));
  state_ = std::move(fresh);
}

void HugePageBacking::work(const std::shared_ptr<State>& state) {
  // The regions wait for time the program does not use: moving them must
  // never delay a load or a match that would have run.
  platform::runOnlyWhenIdle();
  State& s = *state;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.wake.wait(lock, [&s] { return s.stopping || (s.loading == 0 && s.next < s.queue.size()); });
    if (s.stopping) return;
    const uintptr_t region = s.queue[s.next++];
    const uint64_t page = s.page;
    s.inHand = true;
    lock.unlock();
    // Memory freed since it was queued may have gone back to the system,
    // and a region at the edge of the heap may reach past it: such a region
    // is passed over, not counted as a refusal.
    const bool mapped = insideOne(platform::writableAnonymousMappings(), region, page);
    const platform::CollapseResult result =
        mapped ? platform::collapseToHugePage(region, page) : platform::CollapseResult::refused;
    lock.lock();
    s.inHand = false;
    if (!mapped) {
      s.tally.gone++;
    } else if (result == platform::CollapseResult::done) {
      s.tally.collapsed++;
      s.refusalsInARow = 0;
    } else {
      s.tally.refused++;
      if (result == platform::CollapseResult::unsupported && s.tally.collapsed == 0) {
        s.enabled = false;
        s.dropQueue();
      } else if (++s.refusalsInARow >= kMaxRefusalsInARow) {
        s.refusalsInARow = 0;
        s.dropQueue();
      }
    }
    if (s.next >= s.queue.size()) {
      s.queue.clear();
      s.next = 0;
      s.settled.notify_all();
    }
  }
}

}  // namespace urldb::hosting
