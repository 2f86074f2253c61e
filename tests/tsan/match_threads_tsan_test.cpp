// Matching from 16 threads over one rule database, built with
// ThreadSanitizer: the module's own code (a hosted copy) is instrumented,
// so any write to the shared tree or to another thread's result shows up.
#include <gtest/gtest.h>

#include <vector>

#include "client/match_driver.h"
#include "host/host_services.h"
#include "ruletree/rule_database.h"
#include "tests/support/match_workload.h"
#include "tests/tsan/threads_agree.h"
#include "tests/unit/heap_host.h"

namespace {

using urldb::client::RuleHit;

TEST(MatchThreadsTsan, SixteenThreadsGiveTheIdsOfOne) {
  urldb::unit::HeapHost heap;
  const urldb::testdata::MatchWorkload work = urldb::testdata::makeMatchWorkload(200);
  auto* database = static_cast<RuleDatabase*>(urldb::host::allocateZeroed(sizeof(RuleDatabase)));
  ASSERT_NE(database, nullptr);
  ASSERT_EQ(urldb::parseRuleDatabase(database, work.section.data(), work.section.size()), 0);
  const RuleDatabase& db = *database;
  const HostServiceFn service = urldb::host::binding().service;

  std::vector<urldb::client::DecomposedUrl> urls(work.urls.size());
  for (size_t i = 0; i < urls.size(); ++i) ASSERT_TRUE(urldb::client::decomposeUrl(work.urls[i], urls[i]));
  const auto hitsOf = [&](size_t i) {
    std::vector<RuleHit> hits;
    urldb::client::matchUrl(db, urls[i], service, hits);
    return hits;
  };
  std::vector<std::vector<RuleHit>> expected(urls.size());
  for (size_t i = 0; i < urls.size(); ++i) expected[i] = hitsOf(i);
  urldb::tsan::expectThreadsAgree(16, expected, work.urls, hitsOf);
  urldb::destroyRuleDatabase(database);
  EXPECT_EQ(heap.liveAllocations(), 0u);
}

}  // namespace
