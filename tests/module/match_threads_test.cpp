// Many threads matching over one loaded rule database see exactly what one
// thread sees.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "client/match_driver.h"
#include "hosting/module_host.h"
#include "tests/module/suite_host_mode.h"
#include "tests/support/match_workload.h"

namespace {

using urldb::client::RuleHit;

// One thread first matches every URL of a generated workload to get the expected hits, then
// sixteen threads repeat the work twenty times over the same acquired database. Nothing locks: the
// database and the URLs are only read, and each thread writes only to its own row of results. The
// rows are compared after all threads have joined, and the database is released only then.
TEST(MatchThreads, SixteenThreadsGiveTheIdsOfOne) {
  const urldb::testdata::MatchWorkload work = urldb::testdata::makeMatchWorkload();
  urldb::hosting::ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  ASSERT_EQ(host.start(), 0u);
  host.setSection(7, work.section);
  ASSERT_EQ(host.load(URLDB_KIND_RULES), 0u);
  ViewDescriptor d{};
  d.descriptorVersion = 3;
  ASSERT_EQ(host.acquire(URLDB_KIND_RULES, &d), 0u);
  const auto& db = *static_cast<const RuleDatabase*>(d.dataPointer);
  const HostServiceFn service = urldb::hosting::ModuleHost::hostServiceFunction();
  // Taken after the load and acquire, so the database's own memory is in the count and only
  // matching can change it.
  const uint64_t baseline = host.liveAllocations();

  std::vector<urldb::client::DecomposedUrl> urls(work.urls.size());
  for (size_t i = 0; i < urls.size(); ++i) ASSERT_TRUE(urldb::client::decomposeUrl(work.urls[i], urls[i]));
  std::vector<std::vector<RuleHit>> expected(urls.size());
  size_t hits = 0;
  for (size_t i = 0; i < urls.size(); ++i) {
    urldb::client::matchUrl(db, urls[i], service, expected[i]);
    hits += expected[i].size();
  }
  ASSERT_GT(hits, urls.size());  // the workload hits: the comparison means something

  constexpr int kThreads = 16;
  // All rows are sized before the threads start, so no thread moves storage another one is using.
  std::vector<std::vector<std::vector<RuleHit>>> seen(kThreads, std::vector<std::vector<RuleHit>>(urls.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (size_t k = 0; k < urls.size(); ++k) {
          // Steps of 7 reach every URL once a round as long as the count is not a multiple of 7.
          // With 100 URLs, thread 2 starts at 62 and goes on to 69 and 76.
          const size_t i = (k * 7 + size_t(t) * 31) % urls.size();  // each thread its own order
          std::vector<RuleHit> hitsNow;
          urldb::client::matchUrl(db, urls[i], service, hitsNow);
          // Later rounds are compared with round 0. A difference empties the entry, which then
          // fails the final comparison for a URL that has hits.
          if (round == 0) seen[t][i] = hitsNow;
          else if (hitsNow != seen[t][i]) seen[t][i].clear();
        }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t)
    for (size_t i = 0; i < urls.size(); ++i) ASSERT_EQ(seen[t][i], expected[i]) << "thread " << t << ": " << work.urls[i];
  EXPECT_EQ(host.liveAllocations(), baseline);  // every result element was freed
  host.release(&d);
  host.unload(URLDB_KIND_RULES);
  host.stop();
}

}  // namespace
