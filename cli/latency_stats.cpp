/*
 * Counts lookups and sorts their times into a histogram using relaxed atomics, so recording and
 * reading need no lock. Recording picks a bucket by the leading bit of the time and the three bits
 * after it; a percentile walks the buckets and turns the one it stops in back into a time. Since
 * the counters are updated one by one, a reader may see a lookup in some of them and not yet in
 * others.
 */
#include "cli/latency_stats.h"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace urldb::cli {

size_t LatencyStats::bucketOf(uint64_t ns) {
  if (ns < kSub) return size_t(ns);
  const int top = 63 - std::countl_zero(ns);  // ns >= 8, so top >= 3
  // Takes the three bits below the leading one. For 1000 ns, top is 9 and sub is 15 & 7 = 7, which
  // gives bucket 7 * 8 + 7 = 63.
  const uint64_t sub = (ns >> (top - 3)) & (kSub - 1);
  return size_t(top - 2) * kSub + size_t(sub);
}

uint64_t LatencyStats::upperBoundOf(size_t bucket) {
  if (bucket < kSub) return bucket + 1;
  const int top = int(bucket / kSub) + 2;
  const uint64_t sub = bucket % kSub;
  // The bound is exclusive: bucket 63 has top 9 and sub 7, so 16 << 6 = 1024, and it holds 960 to
  // 1023 ns.
  return ((uint64_t(kSub) + sub + 1) << (top - 3));
}

void LatencyStats::record(uint64_t ns, bool hit) {
  lookups_.fetch_add(1, std::memory_order_relaxed);
  if (hit) hits_.fetch_add(1, std::memory_order_relaxed);
  totalNs_.fetch_add(ns, std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once this time is stored or another thread
  // has stored one at least as large.
  for (uint64_t seen = maxNs_.load(std::memory_order_relaxed);
       ns > seen && !maxNs_.compare_exchange_weak(seen, ns, std::memory_order_relaxed);) {
  }
  const size_t b = bucketOf(ns);
  buckets_[b < buckets_.size() ? b : buckets_.size() - 1].fetch_add(1, std::memory_order_relaxed);
}

void LatencyStats::addTo(LatencyStats& total) const {
  // Sums are added to what total already holds, so each reading needs a fresh total or lookups are
  // counted twice.
  total.lookups_.fetch_add(lookups(), std::memory_order_relaxed);
  total.hits_.fetch_add(hits(), std::memory_order_relaxed);
  total.totalNs_.fetch_add(totalNs_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  const uint64_t max = maxNanoseconds();
  for (uint64_t seen = total.maxNs_.load(std::memory_order_relaxed);
       max > seen && !total.maxNs_.compare_exchange_weak(seen, max, std::memory_order_relaxed);) {
  }
  for (size_t i = 0; i < buckets_.size(); ++i)
    total.buckets_[i].fetch_add(buckets_[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
}

double LatencyStats::averageNanoseconds() const {
  const uint64_t n = lookups();
  return n == 0 ? 0.0 : double(totalNs_.load(std::memory_order_relaxed)) / double(n);
}

uint64_t LatencyStats::percentileNanoseconds(double fraction) const {
  uint64_t total = 0;
  // Counted from the buckets, not lookups_, so that the rank and the walk below rest on the same
  // counters.
  for (const auto& b : buckets_) total += b.load(std::memory_order_relaxed);
  if (total == 0) return 0;
  // Rounds the rank up: 150 lookups at 0.99 give 148.5, so the 149th is sought.
  const auto wanted = uint64_t(double(total) * fraction + 0.999999);
  // A bucket's upper bound can lie above every lookup it counts: no
  // percentile is more than the slowest lookup.
  const uint64_t slowest = maxNanoseconds();
  uint64_t seen = 0;
  for (size_t i = 0; i < buckets_.size(); ++i) {
    seen += buckets_[i].load(std::memory_order_relaxed);
    if (seen >= wanted) return std::min(upperBoundOf(i), slowest);
  }
  return std::min(upperBoundOf(buckets_.size() - 1), slowest);
}

std::string LatencyStats::line() const {
  char text[160];
  std::snprintf(text, sizeof text, "lookups %llu, hits %llu, average %.1f us, p99 %.1f us, max %.1f us",
                static_cast<unsigned long long>(lookups()), static_cast<unsigned long long>(hits()),
                averageNanoseconds() / 1000.0, double(percentileNanoseconds(0.99)) / 1000.0,
                double(maxNanoseconds()) / 1000.0);
  return text;
}

}  // namespace urldb::cli
