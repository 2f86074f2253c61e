// Where a load's blocks lie: the production host notes every block it
// gives the loading thread while a load runs, as the huge-page-sized
// regions of the address space the block covers, so that the huge-page
// backing (hosting/huge_page_backing.h) knows which regions hold the
// database without knowing anything of the C library's heap.
//
// A thread notes only while it has a RegionSet installed; otherwise a
// block costs one thread-local load and a test. A load installs its set
// only once it has taken in enough stored bytes (sections lent, file bytes
// read) to be able to grow into a large database: a small load notes
// nothing. Noting never fails: a set that cannot grow stops noting and
// says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "hosting/thread_tally.h"  // URLDB_HOST_TLS_MODEL

namespace urldb::hosting {

class RegionSet {
 public:
  // Regions are noted in units of 2^kShift bytes (2 MB), the smallest
  // huge page of the common systems; regions() gives them in any larger
  // power of two.
  static constexpr unsigned kShift = 21;

  RegionSet() = default;
  RegionSet(const RegionSet&) = delete;
  RegionSet& operator=(const RegionSet&) = delete;

  // Notes the regions [start, start + size) touches.
  void add(uintptr_t start, uint64_t size) {
    if (recentlyNoted(start) && size < kSmallBlock) return;
    addSlow(start, size);
  }
  // Whether the region `at` lies in is one of the last few noted: a small
  // block there needs nothing more (a block reaches into the next region
  // only rarely, and then one of its neighbours notes that one).
  bool recentlyNoted(uintptr_t at) const {
    const uintptr_t unit = at >> kShift;
    return recent_[unit & (kRecent - 1)] == unit + 1;
  }

  // The start addresses of the regions of 2^shift bytes (shift >= kShift)
  // that the blocks noted lie in, ascending.
  std::vector<uintptr_t> regions(unsigned shift) const;
  // How many regions of 2^kShift bytes were noted.
  size_t size() const { return used_; }
  // Whether some region could not be kept (the set could not grow).
  bool overflowed() const { return overflowed_; }

  // The stored bytes a load must take in before its blocks are noted.
  uint64_t inputNeeded = 0;
  uint64_t input = 0;

 private:
  static constexpr size_t kRecent = 4;
 public:
  // A block this large may reach well past its first unit: all its units
  // are noted.
  static constexpr uint64_t kSmallBlock = uint64_t(1) << 16;
 private:

  void addSlow(uintptr_t start, uint64_t size);
  bool insert(uintptr_t unit);  // false when there was no room

  uintptr_t recent_[kRecent] = {};  // units plus one (0: none), by unit % kRecent
  // Open addressing over units plus one (0: empty).
  std::unique_ptr<uintptr_t[]> slots_;
  size_t capacity_ = 0;
  size_t used_ = 0;
  bool overflowed_ = false;
};

namespace block_regions {

// The calling thread's set while it loads and notes; null otherwise.
extern thread_local constinit RegionSet* t_noting URLDB_HOST_TLS_MODEL;
// The calling thread's set while it loads, noting or not yet.
extern thread_local constinit RegionSet* t_loading URLDB_HOST_TLS_MODEL;

// Out of line, so that a thread that does not note keeps nothing of the
// block but its address: the set asks the allocator for the size of a
// block outside the regions it noted last.
void noteBlock(RegionSet* set, void* block);

// Notes a block the C library's realloc gave (malloc's are noted through
// thread_tally::addBlock, which tests the thread's word anyway).
inline void note(void* block) {
  if (RegionSet* set = t_noting; set != nullptr) [[unlikely]] noteBlock(set, block);
}

// Makes `set` (or none) the one the calling thread's blocks are noted into.
void noteInto(RegionSet* set);

// Stored bytes the calling thread's load has taken in: past the set's
// inputNeeded, its blocks are noted from now on.
inline void noteInput(uint64_t bytes) {
  if (RegionSet* set = t_loading; set != nullptr) {
    set->input += bytes;
    if (set->input >= set->inputNeeded && t_noting == nullptr) noteInto(set);
  }
}

}  // namespace block_regions

}  // namespace urldb::hosting
