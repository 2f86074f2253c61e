// urldb's side of the side-by-side benchmark (bench/peers/run.sh), as a
// caller uses the module: loads a compiled container through the module
// (the time to make the list usable), then for every URL decomposes it,
// matches it and takes the verdict on one thread, timing each URL.
//
//   urldb_peer_bench MODULE CONTAINER URL_FILE
//
// Prints one line: "engine=urldb load_ms=... median_ns=... p99_ns=...
// peak_kb=... growth_kb=... block=... allow=... none=...", load_ms the
// first load in the process, as the peers parse once (container file read
// and checked by the host, section 7 parsed by the module, the tags read
// into the SDK's TagTable; module_parse_ms
// the module's part alone, reload_ms the median of 4 loads after it, each
// after an unload whose freed blocks the allocator folds back meanwhile),
// median and p99 over 3 timed passes after an untimed one (URLDB_PEER_PASSES
// sets the count, for profiles; URLDB_PEER_SLOWEST=N prints to stderr the
// N URLs whose best time over the passes is longest, with each one's
// decomposition and match timed apart), peak_kb the
// process's peak resident size, growth_kb its rise over the load, and
// huge_kb how much of the memory was on huge pages after the passes
// (hosting/huge_page_backing.h). URLDB_PEER_SETTLE=1 waits, untimed, after
// the loads until the host has moved the database onto huge pages
// (settle_ms, how long that took), for the steady state; without it the
// passes start at once, as a caller's matching would, while the host may
// still be moving it.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "client/match_driver.h"
#include "client/tag_table.h"
#include "client/url_decomposer.h"
#include "client/verdict.h"
#include "hosting/module_host.h"

namespace {

long peakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The whole file in one read.
std::vector<uint8_t> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(size_t(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

using urldb::bench::hugeKb;

long currentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

template <class T>
T percentile(std::vector<T> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: urldb_peer_bench MODULE CONTAINER URL_FILE\n");
    return 2;
  }
  std::vector<std::string> urls;
  {
    std::ifstream in(argv[3]);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) urls.push_back(line);
  }
  using Clock = std::chrono::steady_clock;
  const long before = currentKb();
  // The production host, as tools and applications run the module: memory
  // at the allocator's speed, no block tracked.
  urldb::hosting::ModuleHost host(argv[1], urldb::hosting::HostMode::production);
  if (host.start() != 0) {
    std::fprintf(stderr, "urldb_peer_bench: the module did not start\n");
    return 1;
  }
  std::vector<double> loads, moduleLoads;
  ViewDescriptor descriptor{};
  for (int i = 0; i < 5; ++i) {
    if (i > 0) host.unload(URLDB_KIND_RULES);
    const auto t0 = Clock::now();
    host.useContainerBytes(readFile(argv[2]), argv[2]);
    const auto t1 = Clock::now();
    if (host.load(URLDB_KIND_RULES) != 0) {
      std::fprintf(stderr, "urldb_peer_bench: the rule database did not load\n");
      return 1;
    }
    const auto t2 = Clock::now();
    loads.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    moduleLoads.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  // The steady state, when asked for: the database on the huge pages the
  // host moves it onto after the load, once it has (untimed).
  double settleMs = 0;
  if (const char* settle = std::getenv("URLDB_PEER_SETTLE"); settle != nullptr && std::strcmp(settle, "1") == 0) {
    const auto s0 = Clock::now();
    host.hugePages().settle();
    settleMs = std::chrono::duration<double, std::milli>(Clock::now() - s0).count();
  }
  descriptor.descriptorVersion = 3;
  host.acquire(URLDB_KIND_RULES, &descriptor);
  const RuleDatabase& database = *static_cast<const RuleDatabase*>(descriptor.dataPointer);
  // The tags read once, as a caller that matches many URLs keeps them; part
  // of making the list usable.
  const auto tagsStart = Clock::now();
  const urldb::client::TagTable tags(database);
  const double tagsMs = std::chrono::duration<double, std::milli>(Clock::now() - tagsStart).count();
  const HostServiceFn service = urldb::hosting::ModuleHost::hostServiceFunction();

  urldb::client::DecomposedUrl parts;
  std::vector<urldb::client::RuleHit> hits;
  const char* passesText = std::getenv("URLDB_PEER_PASSES");
  const int passes = passesText != nullptr && std::atoi(passesText) > 0 ? std::atoi(passesText) : 3;
  std::vector<double> times;
  times.reserve(urls.size() * size_t(passes));
  size_t counts[3] = {0, 0, 0};
  // Per-URL bookkeeping only when asked for: it would count in peak_kb.
  const char* slowest = std::getenv("URLDB_PEER_SLOWEST");
  std::vector<double> best(slowest != nullptr ? urls.size() : 0, 1e300);
  std::vector<size_t> hitCounts(best.size(), 0);
  for (int pass = 0; pass <= passes; ++pass) {
    for (size_t u = 0; u < urls.size(); ++u) {
      const std::string& url = urls[u];
      const auto t0 = Clock::now();
      urldb::client::Verdict verdict = urldb::client::Verdict::none;
      if (urldb::client::decomposeUrl(url, parts)) {
        hits.clear();
        urldb::client::matchUrl(database, tags, parts, service, hits);
        verdict = urldb::client::verdictOf(hits, parts);
      }
      const auto t1 = Clock::now();
      if (pass == 0) {
        ++counts[size_t(verdict)];
        if (slowest != nullptr) hitCounts[u] = hits.size();
      } else {
        const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
        times.push_back(ns);
        if (slowest != nullptr) best[u] = std::min(best[u], ns);
      }
    }
  }
  if (slowest != nullptr) {
    std::vector<size_t> order(urls.size());
    for (size_t u = 0; u < order.size(); ++u) order[u] = u;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return best[a] > best[b]; });
    order.resize(std::min(order.size(), size_t(std::max(0, std::atoi(slowest)))));
    // Each listed URL's time split, best of 5 tries each: decomposition
    // alone, then match and verdict over that decomposition.
    for (size_t u : order) {
      double decomposeBest = 1e300, matchBest = 1e300;
      for (int k = 0; k < 5; ++k) {
        const auto t0 = Clock::now();
        const bool ok = urldb::client::decomposeUrl(urls[u], parts);
        const auto t1 = Clock::now();
        hits.clear();
        if (ok) {
          urldb::client::matchUrl(database, tags, parts, service, hits);
          static_cast<void>(urldb::client::verdictOf(hits, parts));
        }
        const auto t2 = Clock::now();
        decomposeBest = std::min(decomposeBest, std::chrono::duration<double, std::nano>(t1 - t0).count());
        matchBest = std::min(matchBest, std::chrono::duration<double, std::nano>(t2 - t1).count());
      }
      std::fprintf(stderr, "%8.0f ns %3zu hits (decompose %4.0f, match %4.0f) %s\n", best[u], hitCounts[u],
                   decomposeBest, matchBest, urls[u].c_str());
    }
  }
  // Decomposition alone, for the split of the per-URL time.
  std::vector<double> decompose;
  decompose.reserve(urls.size());
  for (const std::string& url : urls) {
    const auto t0 = Clock::now();
    urldb::client::decomposeUrl(url, parts);
    decompose.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
  }
  const long huge = hugeKb();
  host.release(&descriptor);
  const double first = loads.front() + tagsMs, firstParse = moduleLoads.front();
  loads.erase(loads.begin());
  std::printf("engine=urldb load_ms=%.3f median_ns=%.0f p99_ns=%.0f peak_kb=%ld growth_kb=%ld block=%zu allow=%zu none=%zu decompose_ns=%.0f roots=%u module_parse_ms=%.3f reload_ms=%.3f huge_kb=%ld settle_ms=%.1f\n",
              first, percentile(times, 0.5), percentile(times, 0.99), peakKb(), peakKb() - before,
              counts[size_t(urldb::client::Verdict::block)], counts[size_t(urldb::client::Verdict::allow)],
              counts[size_t(urldb::client::Verdict::none)], percentile(decompose, 0.5), unsigned(database.rootCount),
              firstParse, percentile(loads, 0.5), huge, settleMs);
  host.stop();
  return 0;
}
