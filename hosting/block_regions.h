// Where a load's blocks lie: the production host notes every block it
// gives the loading thread while a load runs, as the huge-page-sized
// regions of the address space the block covers, so that the huge-page
// backing (hosting/huge_page_backing.h) knows which regions hold the
// database without knowing anything of the C library's heap.
//
// A thread notes only while it has a RegionSet installed; otherwise a
// block costs one thread-local load and a test. Noting never fails: a set
// that cannot grow stops noting and says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "hosting/thread_tally.h"  // URLDB_HOST_TLS_MODEL

namespace urldb::hosting {

class RegionSet {
 public:
  // Regions of 2^shift bytes.
  explicit RegionSet(unsigned shift);
  RegionSet(const RegionSet&) = delete;
  RegionSet& operator=(const RegionSet&) = delete;

  // Notes the regions [start, start + size) touches, and its bytes.
  void add(uintptr_t start, uint64_t size) {
    bytes_ += size;
    const uintptr_t first = start >> shift_;
    if (first == last_ && ((start + (size == 0 ? 0 : size - 1)) >> shift_) == first) return;
    addSlow(start, size);
  }

  // The regions' start addresses, ascending.
  std::vector<uintptr_t> regions() const;
  // Bytes of the blocks noted (a block given twice counts twice).
  uint64_t bytes() const { return bytes_; }
  // Whether some region could not be kept (the set could not grow).
  bool overflowed() const { return overflowed_; }

 private:
  void addSlow(uintptr_t start, uint64_t size);
  bool insert(uintptr_t region);  // false when there was no room

  const unsigned shift_;
  uintptr_t last_ = UINTPTR_MAX;
  uint64_t bytes_ = 0;
  // Open addressing over region numbers plus one (0: empty).
  std::unique_ptr<uintptr_t[]> slots_;
  size_t capacity_ = 0;
  size_t used_ = 0;
  bool overflowed_ = false;
};

namespace block_regions {

// The calling thread's set while it loads; null otherwise.
extern thread_local constinit RegionSet* t_noting URLDB_HOST_TLS_MODEL;

inline void note(void* block, uint64_t size) {
  if (RegionSet* set = t_noting; set != nullptr) [[unlikely]] {
    set->add(reinterpret_cast<uintptr_t>(block), size);
  }
}

}  // namespace block_regions

}  // namespace urldb::hosting
