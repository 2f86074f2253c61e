#include "hosting/block_regions.h"

#include <algorithm>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace urldb::hosting {

namespace block_regions {
thread_local constinit RegionSet* t_noting URLDB_HOST_TLS_MODEL = nullptr;
thread_local constinit RegionSet* t_loading URLDB_HOST_TLS_MODEL = nullptr;
void noteInto(RegionSet* set) {
  t_noting = set;
  thread_tally::setNoting(set != nullptr);
}

void noteBlock(RegionSet* set, void* block) {
  const auto at = reinterpret_cast<uintptr_t>(block);
  if (set->recentlyNoted(at)) return;
#if defined(__GLIBC__)
  const uint64_t size = ::malloc_usable_size(block);
#else
  const uint64_t size = 1;  // (no system without glibc notes: hugePageSize() is 0 there)
#endif
  set->add(at, size);
}

}  // namespace block_regions

namespace {

// Enough for a database of half a gigabyte in 2 MB regions before the
// first growth.
constexpr size_t kFirstCapacity = 512;
// The most slots the set grows to; kept at most half full, it holds up to
// 32,768 regions (64 GB in 2 MB regions).
constexpr size_t kMaxCapacity = size_t(1) << 16;

size_t slotOf(uintptr_t key, size_t capacity) {
  return size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 32) & (capacity - 1);
}

}  // namespace

void RegionSet::addSlow(uintptr_t start, uint64_t size) {
  const uintptr_t first = start >> kShift;
  const uintptr_t end = size == 0 ? start : start + (size - 1);
  const uintptr_t last = (end < start ? UINTPTR_MAX : end) >> kShift;
  for (uintptr_t unit = first;; ++unit) {
    if (!insert(unit)) {
      overflowed_ = true;
      return;
    }
    recent_[unit & (kRecent - 1)] = unit + 1;
    if (unit == last) break;
  }
}

bool RegionSet::insert(uintptr_t unit) {
  const uintptr_t key = unit + 1;
  if ((used_ + 1) * 2 > capacity_) {
    // Grown while at most half full, so that a probe ends soon.
    const size_t grown = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
    if (grown > kMaxCapacity) return false;
    std::unique_ptr<uintptr_t[]> slots(new (std::nothrow) uintptr_t[grown]());
    if (slots == nullptr) return false;
    for (size_t i = 0; i < capacity_; ++i) {
      if (slots_[i] == 0) continue;
      size_t at = slotOf(slots_[i], grown);
      while (slots[at] != 0) at = (at + 1) & (grown - 1);
      slots[at] = slots_[i];
    }
    slots_ = std::move(slots);
    capacity_ = grown;
  }
  size_t at = slotOf(key, capacity_);
  while (slots_[at] != 0) {
    if (slots_[at] == key) return true;
    at = (at + 1) & (capacity_ - 1);
  }
  slots_[at] = key;
  ++used_;
  return true;
}

std::vector<uintptr_t> RegionSet::regions(unsigned shift) const {
  std::vector<uintptr_t> out;
  out.reserve(used_);
  const uintptr_t mask = ~((uintptr_t(1) << shift) - 1);
  for (size_t i = 0; i < capacity_; ++i) {
    if (slots_[i] != 0) out.push_back(((slots_[i] - 1) << kShift) & mask);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace urldb::hosting
