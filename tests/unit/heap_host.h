// A host for white-box tests of module code: answers the memory codes
// (100, 101, 102) from the process heap, counts live blocks and bytes, and
// fails chosen allocation requests. While one exists it is the module
// code's host (host::binding().service); only one may exist at a time.
#pragma once

#include <cstdint>

namespace urldb::unit {

class HeapHost {
 public:
  HeapHost();
  ~HeapHost();
  HeapHost(const HeapHost&) = delete;
  HeapHost& operator=(const HeapHost&) = delete;

  uint64_t liveAllocations() const;
  uint64_t liveBytes() const;
  // Allocation requests (100, and 102 asking for memory) seen so far.
  uint64_t requests() const;
  // Request number n from now (1 = the next) fails; with andAfter every
  // request from it on fails too.
  void failAllocation(uint64_t n, bool andAfter = false);
  void clearFailure();
  // From now on, gives blocks whose address is 8 past a 16-byte boundary:
  // the host promises only a block of the size asked for, and code that
  // takes more alignment for granted faults on such a host.
  void placeBlocksAtEight(bool on);
};

}  // namespace urldb::unit
