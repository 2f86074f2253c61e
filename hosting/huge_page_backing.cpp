#include "hosting/huge_page_backing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

#if defined(__unix__)
#include <unistd.h>
#endif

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

long thisProcess() {
#if defined(__unix__)
  return long(::getpid());
#else
  return 0;
#endif
}

}  // namespace

HugePageBacking::HugePageBacking(bool wanted) : wanted_(wanted) {
  if (wanted && !switchedOffByEnvironment()) setEnabled(true);
}

HugePageBacking::~HugePageBacking() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
    dropQueueLocked();
  }
  wake_.notify_all();
  if (!worker_.joinable()) return;
  // In the child of a fork the worker is not there to join.
  if (workerProcess_ == thisProcess()) {
    worker_.join();
  } else {
    worker_.detach();
  }
}

bool HugePageBacking::enabled() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return enabled_;
}

bool HugePageBacking::setEnabled(bool on) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!on) {
    enabled_ = false;
    dropQueueLocked();
    return true;
  }
  if (enabled_) return true;
  if (!wanted_) return false;
  if (page_ == 0) page_ = platform::hugePageSize();
  if (page_ == 0) return false;
  shift_ = 0;
  while ((uint64_t(1) << shift_) < page_) ++shift_;
  // Smaller huge pages than the regions noted are left alone.
  if (shift_ < RegionSet::kShift) {
    page_ = 0;
    return false;
  }
  enabled_ = true;
  return true;
}

void HugePageBacking::setMinimumBytes(uint64_t bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  minimumBytes_ = bytes;
}

std::unique_ptr<RegionSet> HugePageBacking::beginLoad() {
  std::lock_guard<std::mutex> guard(mutex_);
  ++loading_;
  // A load within a load (none today) notes into the outer one's set.
  if (!enabled_ || block_regions::t_loading != nullptr) return nullptr;
  auto noted = std::make_unique<RegionSet>();
  noted->inputNeeded = minimumBytes_ / kBytesPerStoredByte;
  block_regions::t_loading = noted.get();
  if (noted->inputNeeded == 0) block_regions::t_noting = noted.get();
  return noted;
}

void HugePageBacking::endLoad(std::unique_ptr<RegionSet> noted, bool succeeded) {
  if (noted != nullptr) {
    block_regions::t_loading = nullptr;
    block_regions::t_noting = nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    --loading_;
    if (noted != nullptr && succeeded && enabled_ && !stopping_ && noted->bytes() >= minimumBytes_) {
      const std::vector<uintptr_t> regions = noted->regions(shift_);
      queue_.erase(queue_.begin(), queue_.begin() + ptrdiff_t(next_));
      next_ = 0;
      queue_.insert(queue_.end(), regions.begin(), regions.end());
      tally_.queued += regions.size();
      if (!worker_.joinable() && !regions.empty()) {
        try {
          worker_ = std::thread([this] { work(); });
          workerProcess_ = thisProcess();
        } catch (const std::system_error&) {
          // No thread to be had: the blocks stay where they are.
          enabled_ = false;
          dropQueueLocked();
        }
      }
    }
  }
  wake_.notify_one();
}

void HugePageBacking::settle() {
  std::unique_lock<std::mutex> lock(mutex_);
  settled_.wait(lock, [this] { return stopping_ || (!inHand_ && next_ >= queue_.size()); });
}

HugePageBacking::Tally HugePageBacking::tally() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return tally_;
}

void HugePageBacking::dropQueueLocked() {
  tally_.refused += queue_.size() - next_;
  queue_.clear();
  next_ = 0;
  settled_.notify_all();
}

void HugePageBacking::work() {
  // The regions wait for time the program does not use: moving them must
  // never delay a load or a match that would have run.
  platform::runOnlyWhenIdle();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || (loading_ == 0 && next_ < queue_.size()); });
    if (stopping_) return;
    const uintptr_t region = queue_[next_++];
    inHand_ = true;
    lock.unlock();
    // Memory freed since it was queued may have gone back to the system:
    // such a region is passed over, not counted as a refusal.
    const bool mapped = insideOne(platform::writableAnonymousMappings(), region, page_);
    const platform::CollapseResult result =
        mapped ? platform::collapseToHugePage(region, page_) : platform::CollapseResult::refused;
    lock.lock();
    inHand_ = false;
    if (!mapped) {
      tally_.gone++;
    } else if (result == platform::CollapseResult::done) {
      tally_.collapsed++;
      refusalsInARow_ = 0;
    } else {
      tally_.refused++;
      if (result == platform::CollapseResult::unsupported && tally_.collapsed == 0) {
        enabled_ = false;
        dropQueueLocked();
      } else if (++refusalsInARow_ >= kMaxRefusalsInARow) {
        refusalsInARow_ = 0;
        dropQueueLocked();
      }
    }
    if (next_ >= queue_.size()) {
      queue_.clear();
      next_ = 0;
      settled_.notify_all();
    }
  }
}

}  // namespace urldb::hosting
