// The verdict on a URL's hits: verdictOf's one walk over the hits against
// the hit-by-hit reading of hitCounts and verdictKind, on every tag a
// RuleHit can carry, alone and in pairs, over URLs that meet and miss each
// condition a tag can name; and a few verdicts written out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/url_decomposer.h"
#include "client/verdict.h"

namespace urldb::client {
namespace {

// Each URL meets some of the four conditions and misses the others.
const char* const kUrls[] = {
    "https://h.test/a",          // host then path, https start, URL end
    "http://h.test/a",           // the same with http
    "https://h.test:8080/a",     // a port: not host then path, not the start
    "https://h.test./a",         // a trailing dot on the host
    "https://u@h.test/a",        // user information: not the start
    "https://h.test/a?q=1",      // a query: not the URL end
    "https://h.test/a#f",        // a fragment: not the URL end
    "ws://h.test/a",             // neither start
    "http://h.test:81/a?q#f",    // misses all but none of the start rules
};

// The verdict as the per-hit functions give it.
Verdict referenceVerdict(const std::vector<RuleHit>& hits, const DecomposedUrl& url) {
  bool block = false, allow = false;
  for (const RuleHit& hit : hits) {
    if (!hitCounts(hit.tag, url)) continue;
    if (verdictKind(hit.tag) == URLDB_TAG_ALLOW) allow = true;
    else block = true;
  }
  return !block ? Verdict::none : allow ? Verdict::allow : Verdict::block;
}

// Every tag a RuleHit holds: -1 for an id without a record, 0-255 from the
// records.
std::vector<int16_t> everyTag() {
  std::vector<int16_t> tags{-1};
  for (int16_t t = 0; t < 256; ++t) tags.push_back(t);
  return tags;
}

TEST(Verdict, EveryTagAloneAgreesWithTheHitByHitReading) {
  for (const char* text : kUrls) {
    DecomposedUrl url;
    ASSERT_TRUE(decomposeUrl(text, url)) << text;
    for (const int16_t tag : everyTag()) {
      const std::vector<RuleHit> hits{{7, tag}};
      EXPECT_EQ(verdictOf(hits, url), referenceVerdict(hits, url)) << text << " tag " << tag;
    }
  }
}

TEST(Verdict, TagPairsAndTriplesAgreeWithTheHitByHitReading) {
  // Pairs over the tags with a kind and a few without: every order, so a
  // hit whose condition fails before or after one that counts.
  std::vector<int16_t> tags{-1, 0, 3, 0x40, 0x41, 0xFF};
  for (int16_t t = 1; t < 0x40; ++t)
    if ((t & 3) == 1 || (t & 3) == 2) tags.push_back(t);
  for (const char* text : kUrls) {
    DecomposedUrl url;
    ASSERT_TRUE(decomposeUrl(text, url)) << text;
    for (const int16_t a : tags)
      for (const int16_t b : tags) {
        const std::vector<RuleHit> pair{{1, a}, {2, b}};
        ASSERT_EQ(verdictOf(pair, url), referenceVerdict(pair, url)) << text << " tags " << a << ", " << b;
        const std::vector<RuleHit> triple{{1, a}, {2, b}, {3, int16_t(0x25)}};
        ASSERT_EQ(verdictOf(triple, url), referenceVerdict(triple, url)) << text << " tags " << a << ", " << b;
      }
  }
}

TEST(Verdict, WrittenOutCases) {
  struct Case {
    const char* url;
    std::vector<int16_t> tags;
    Verdict verdict;
  };
  const Case cases[] = {
      {"https://h.test/a", {}, Verdict::none},
      {"https://h.test/a", {1}, Verdict::block},
      {"https://h.test/a", {2}, Verdict::none},  // an exception with nothing to except
      {"https://h.test/a", {2, 1}, Verdict::allow},
      {"https://h.test/a", {3, 4, 0x41, -1}, Verdict::none},
      {"https://h.test:8080/a", {0x05}, Verdict::none},  // host then path, but a port
      {"https://h.test:8080/a", {0x05, 0x01}, Verdict::block},
      {"https://h.test/a?q", {0x01, 0x22}, Verdict::block},  // the exception needs the URL's end
      {"https://h.test/a", {0x01, 0x22}, Verdict::allow},
      {"https://h.test/a", {0x09}, Verdict::none},  // needs http://
      {"http://h.test/a", {0x09, 0x12}, Verdict::block},
      {"https://h.test/a", {0x11, 0x36}, Verdict::allow},
      {"https://u@h.test/a", {0x11}, Verdict::none},
  };
  for (const Case& c : cases) {
    DecomposedUrl url;
    ASSERT_TRUE(decomposeUrl(c.url, url)) << c.url;
    std::vector<RuleHit> hits;
    for (const int16_t tag : c.tags) hits.push_back({uint32_t(hits.size()), tag});
    EXPECT_EQ(verdictOf(hits, url), c.verdict) << c.url << " with " << c.tags.size() << " hits";
  }
}

}  // namespace
}  // namespace urldb::client
