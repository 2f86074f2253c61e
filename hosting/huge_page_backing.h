// Huge pages under a large database, for the production host.
//
// A database of many rules is tens of megabytes of small blocks from the C
// library's heap (77 MB at 100,000 filters), and matching a URL reads a few
// of them at random: on 4 KB pages nearly every block read costs a TLB miss
// and a page walk, a long one under a hypervisor with nested paging. On
// huge pages (2 MB on x86-64) the same reads miss the TLB far less.
//
// What the host does: while a load runs, once it has taken in a megabyte
// of stored bytes, the production host notes the huge-page-aligned regions
// of the address space that the blocks it gives the loading thread lie in
// (hosting/block_regions.h). When the load
// succeeded and those regions come to at least kMinimumBytes, they
// are queued, and a worker thread of the host moves them onto huge pages
// one at a time (Linux: MADV_COLLAPSE, which keeps the contents and the
// addresses); a region not wholly inside one private anonymous writable
// mapping when its turn comes (the heap's edges, memory gone back to the
// system since) is passed over. Until a region is done its blocks are read
// on 4 KB pages as before. The worker runs only on processor time nothing
// else wants, and never while a load is under way, so it delays neither a
// load nor a match. After kMaxRefusalsInARow refusals in a row it drops
// what is queued: the system has no huge pages to give now, and asking
// would only make it reclaim memory for them.
//
// Why after the load and not under it: a huge page fresh from the system
// can cost far more to touch first than the 512 small pages it replaces
// (direct compaction where memory is fragmented; under a hypervisor that
// takes back the memory a guest frees, a fault on the host side for each
// part of it), by amounts that vary from run to run. Marking the heap for
// huge pages at its faults (glibc.malloc.hugetlb=1), or moving it onto
// them before the load returns, puts that cost into the load, which then
// varies by a factor of several.
//
// Off (nothing noted, nothing queued, no thread) when the environment
// variable URLDB_HUGE_PAGES is "0" or "off" as it is made, after
// setEnabled(false), or where the system offers no huge pages (Windows;
// Linux with transparent huge pages "never", or a process told to keep off
// them). A refusal that says the system never does it (a kernel before
// 6.1) turns it off for good.
//
// A forked child (which has none of the parent's threads) drops what the
// parent had queued and starts a worker of its own at its next large load.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "hosting/block_regions.h"
#include "hosting/host_platform.h"

namespace urldb::hosting {

class HugePageBacking {
 public:
  // The size of database whose regions are queued, as made. A database's
  // blocks come to several times its stored size (7 to 10 for rule
  // trees): a load notes its blocks only after it has taken in
  // kMinimumBytes / kBytesPerStoredByte stored bytes, so that a small one
  // (the default database: 0.7 MB stored, 5 MB of blocks) costs what it
  // always did; its regions are queued when the 2 MB regions its blocks
  // lie in come to kMinimumBytes.
  static constexpr uint64_t kMinimumBytes = uint64_t(8) << 20;
  static constexpr uint64_t kBytesPerStoredByte = 8;
  static constexpr uint32_t kMaxRefusalsInARow = 4;

  // On as made when `wanted` (the production host), the system offers huge
  // pages and the environment does not turn it off.
  explicit HugePageBacking(bool wanted);
  ~HugePageBacking();  // drops what is queued; the region in hand is finished alone
  HugePageBacking(const HugePageBacking&) = delete;
  HugePageBacking& operator=(const HugePageBacking&) = delete;

  bool enabled() const;
  // Off drops what is queued. On holds only for the production host, where
  // the system offers huge pages: the result says whether it is as asked.
  bool setEnabled(bool on);

  // Another limit, for a host that knows its databases, and for tests.
  void setMinimumBytes(uint64_t bytes);

  // Around every load, on the thread that loads: beginLoad when it starts
  // (the thread notes its blocks into the set it gives, null when off),
  // endLoad with that set when the load has ended.
  std::unique_ptr<RegionSet> beginLoad();
  void endLoad(std::unique_ptr<RegionSet> noted, bool succeeded);

  // Returns once nothing is queued or in hand (for tests and benchmarks).
  void settle();

  struct Tally {
    uint64_t queued = 0;     // regions queued since this was made
    uint64_t collapsed = 0;  // moved onto huge pages
    uint64_t refused = 0;    // left as they were by the system, or dropped
    uint64_t gone = 0;       // not wholly in one anonymous mapping at their turn
  };
  Tally tally() const;

 private:
  // Everything the worker reads, shared with it, so that a host can go
  // without waiting for the region in hand: the worker finishes that one
  // and then lets go of its share.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable settled;
    uint64_t page = 0;  // known once switched on; 0: the system offers none
    unsigned shift = 0;  // page is 2^shift
    bool enabled = false;
    bool stopping = false;
    bool inHand = false;
    bool workerStarted = false;
    uint64_t minimumBytes = kMinimumBytes;
    uint32_t loading = 0;  // loads begun and not ended
    uint32_t refusalsInARow = 0;
    std::vector<uintptr_t> queue;  // regions, taken from next on
    size_t next = 0;
    Tally tally;

    void dropQueue();  // with mutex held
  };
  static void work(const std::shared_ptr<State>& state);

  // A forked child has none of the parent's threads: no worker, and maybe
  // a mutex one of them held. The child's backings each start over on a
  // state of their own, with the settings and tally of the old one and
  // nothing queued; the next load there starts a worker of its own.
  static void beforeFork();
  static void afterForkInParent();
  static void afterForkInChild();
  void startOverInChild();

  const bool wanted_;
  std::shared_ptr<State> state_;  // replaced only in a forked child
};

}  // namespace urldb::hosting
