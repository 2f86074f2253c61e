// Matching from many threads over hash-keyed nodes large enough to be
// searched through their private index, built with ThreadSanitizer: the
// lookups must only read the table, as they read the tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/url_decomposer.h"
#include "dbtools/section_encoders.h"
#include "hashing/crc64.h"
#include "host/host_services.h"
#include "ruletree/hash_key_filter.h"
#include "ruletree/rule_database.h"
#include "ruletree/rule_id_list.h"
#include "ruletree/rule_node.h"
#include "tests/tsan/threads_agree.h"
#include "tests/unit/heap_host.h"

namespace {

using urldb::dbtools::EntryRecord;
using urldb::dbtools::NodeRecord;

// Calls match through the root's own ops table with a list local to this call, so concurrent
// callers share only the tree and the URL. The ids are copied out in list order before releaseIds
// gives the links back; reading a link after that would be a use after free.
std::vector<uint32_t> matchRoot(const ::RuleNode* root, const urldb::client::DecomposedUrl& url) {
  RuleIdList result{};
  root->ops->match(root, url.text.data(), &url.parts, &result);
  std::vector<uint32_t> ids;
  for (const RuleIdLink* l = result.first; l != nullptr; l = l->next) ids.push_back(urldb::elementOfLink(l)->id);
  urldb::releaseIds(&result);
  return ids;
}

TEST(LargeNodeThreadsTsan, EightThreadsGiveTheIdsOfOne) {
  urldb::unit::HeapHost heap;
  // An IsHash root on the hostname with 3,000 entries (exact keys, keys of
  // the lowercase variant, and one-id leaves beside entries with children),
  // each fourth leading to a PartPrefix of 100 entries.
  NodeRecord paths{.type = URLDB_NODE_PART_PREFIX, .part = URLDB_PART_PATH, .position = 1, .length = 4, .positionCount = 1};
  for (uint32_t i = 0; i < 100; ++i) {
    // Counting from 100 keeps each name at four characters, "p100" to "p199", to fit the length of
    // 4 set above.
    const std::string p = "p" + std::to_string(100 + i);
    paths.entries.push_back(EntryRecord{.ids = {50000 + i}, .hash = urldb::crc64(p.data(), p.size(), false)});
  }
  NodeRecord hosts{.type = URLDB_NODE_IS_HASH, .part = URLDB_PART_HOSTNAME};
  std::vector<std::string> urls;
  for (uint32_t i = 0; i < 3000; ++i) {
    const std::string h = "h" + std::to_string(i) + ".test";
    EntryRecord e{.ids = {i + 1}, .hash = urldb::crc64(h.data(), h.size(), false), .lowercased = uint8_t(i % 2)};
    // Multiples of 4 are even, so the 750 entries with a child all have lowercased 0.
    if (i % 4 == 0) e.child = paths;
    hosts.entries.push_back(std::move(e));
    if (i % 10 == 0) {
      urls.push_back("http://" + h + "/p" + std::to_string(100 + i % 100) + "/x");
      urls.push_back("http://H" + std::to_string(i) + ".TEST/");
      urls.push_back("http://m" + std::to_string(i) + ".test/");
    }
  }
  const std::vector<uint64_t> keys;
  const std::vector<urldb::dbtools::RuleRecordFields> records = {{1, 4}};
  const auto section = urldb::dbtools::encodeRuleDatabase({}, keys, records, std::span(&hosts, 1));
  auto* database = static_cast<RuleDatabase*>(urldb::host::allocateZeroed(sizeof(RuleDatabase)));
  ASSERT_NE(database, nullptr);
  ASSERT_EQ(urldb::parseRuleDatabase(database, section.data(), section.size()), 0);
  const ::RuleNode* root = database->roots[0];
  // Without an index the threads could still agree, but the lookup under test would never run.
  ASSERT_NE(urldb::hashIndexOf(urldb::RuleNode::of(root)->entries).tags, nullptr) << "the root should be indexed";

  std::vector<urldb::client::DecomposedUrl> decomposed(urls.size());
  for (size_t i = 0; i < urls.size(); ++i) ASSERT_TRUE(urldb::client::decomposeUrl(urls[i], decomposed[i]));
  std::vector<std::vector<uint32_t>> expected(urls.size());
  size_t hits = 0;
  for (size_t i = 0; i < urls.size(); ++i) {
    expected[i] = matchRoot(root, decomposed[i]);
    hits += !expected[i].empty();
  }
  // More than 300 of the 900 must hit, so the 300 lowercase "h" URLs alone are not enough.
  ASSERT_GT(hits, urls.size() / 3);

  urldb::tsan::expectThreadsAgree(8, expected, urls, [&](size_t i) { return matchRoot(root, decomposed[i]); });
  urldb::destroyRuleDatabase(database);
  // matchRoot released its ids on every call, so destroying the database must leave nothing
  // allocated.
  EXPECT_EQ(heap.liveAllocations(), 0u);
}

}  // namespace
