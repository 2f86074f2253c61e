// Lookup counts and a latency histogram that are read while they grow,
// without a lock: 64 power-of-two ranges of nanoseconds, each split in 8, so a
// percentile read from it is within 12.5 % of the true value.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace urldb::cli {

class LatencyStats {
 public:
  // One thread records into a LatencyStats of its own (records of several
  // threads into one would fight over its cache lines); a reader sums them
  // with addTo.
  void record(uint64_t nanoseconds, bool hit);
  // Adds what this one holds so far to `total`.
  void addTo(LatencyStats& total) const;
  uint64_t lookups() const { return lookups_.load(std::memory_order_relaxed); }
  uint64_t hits() const { return hits_.load(std::memory_order_relaxed); }
  double averageNanoseconds() const;
  // The smallest bucket bound below which `fraction` of the lookups fall,
  // or the slowest lookup when that is less.
  uint64_t percentileNanoseconds(double fraction) const;
  uint64_t maxNanoseconds() const { return maxNs_.load(std::memory_order_relaxed); }
  // "lookups N, hits H, average A us, p99 P us, max M us"
  std::string line() const;

 private:
  static constexpr int kSub = 8;
  static size_t bucketOf(uint64_t ns);
  static uint64_t upperBoundOf(size_t bucket);

  std::atomic<uint64_t> lookups_{0}, hits_{0}, totalNs_{0}, maxNs_{0};
  std::array<std::atomic<uint64_t>, 64 * kSub> buckets_{};
};

}  // namespace urldb::cli
