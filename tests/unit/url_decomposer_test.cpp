/*
 * Pins down how a URL is split: fixed tables give the canonical text, component lists, size limits
 * and refusal reasons, and a second group holds the fast common path to the general parser.
 * decomposeCommonUrl returning false means only that it declines the input, not that the URL is
 * bad; where it returns true, decomposeUrlFully supplies the answer it must match. Results hold
 * offsets into their own text, so spans are read through spanText, and describe flattens a whole
 * result into one string for comparison. Checks of the common path repeat for each byte scan the
 * processor can run.
 */
#include "client/url_decomposer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/url_mix.h"
#include "client/url_common_path.h"
#include "client/url_special_bytes.h"
#include "tests/support/url_mutations.h"

namespace urldb::client {
namespace {

// Reads no further than componentCount, since entries past it may hold leftovers of an earlier
// result.
std::vector<std::string> components(const DecomposedUrl& url, const PartComponents& part) {
  std::vector<std::string> out;
  for (int i = 0; i < part.componentCount; ++i) out.emplace_back(spanText(url, part.components[i]));
  return out;
}

using Strings = std::vector<std::string>;

// What each part and component covers, separators excluded.
TEST(UrlDecomposer, PartsAndComponentsCoverTheCanonicalText) {
  struct Case {
    const char* input;
    const char* text;
    const char* username;
    Strings labels;
    Strings segments;
    Strings parameters;
    const char* fragment;
  };
  // In the first case "." vanishes, ".." takes b with it, and the final slash leaves an empty last
  // segment; "&&" likewise yields an empty parameter. A host's final dot stays in the text but
  // adds no label, while the gap in "a..b" does. An empty query has no parameters, though the path
  // "/" has one empty segment. In 0x7F.1 the last number fills the remaining three bytes, giving
  // 127.0.0.1.
  const Case cases[] = {
      {"HTTP://Bob:pw@WWW.Example.TEST:80/a/./b/../c/?x=1&&y=2#Top", "http://Bob:pw@www.example.test/a/c/?x=1&&y=2#Top",
       "Bob", {"www", "example", "test"}, {"a", "c", ""}, {"x=1", "", "y=2"}, "Top"},
      {"https://example.test.", "https://example.test./", "", {"example", "test"}, {""}, {}, ""},
      {"http://a..b/", "http://a..b/", "", {"a", "", "b"}, {""}, {}, ""},
      {"http://[0:0::1]:8080/x", "http://[::1]:8080/x", "", {"[::1]"}, {"x"}, {}, ""},
      {"http://0x7F.1/", "http://127.0.0.1/", "", {"127", "0", "0", "1"}, {""}, {}, ""},
      {"mailto:Someone@Example.test?subject=hi", "mailto:Someone@Example.test?subject=hi", "", {},
       {"Someone@Example.test"}, {"subject=hi"}, ""},
      {"file:///C|/dir/", "file:///C:/dir/", "", {}, {"C:", "dir", ""}, {}, ""},
      {"http://h/p?#", "http://h/p?#", "", {"h"}, {"p"}, {}, ""},
      {" \thttp://h\n/a b\\c ", "http://h/a%20b/c", "", {"h"}, {"a%20b", "c"}, {}, ""},
      // Node's URL gives "foo://", "sc:" and "file:///u:p@x/" for these.
      {"foo:///..", "foo:///", "", {}, {""}, {}, ""},
      {"sc:/..", "sc:/", "", {}, {""}, {}, ""},
      {"file:///u:p@x/%2e/..", "file:///", "", {}, {""}, {}, ""},
  };
  for (const Case& c : cases) {
    DecomposedUrl url;
    std::string reason;
    ASSERT_TRUE(decomposeUrl(c.input, url, &reason)) << c.input << ": " << reason;
    EXPECT_EQ(url.text, c.text);
    EXPECT_EQ(spanText(url, url.parts.username), c.username) << c.input;
    EXPECT_EQ(components(url, url.parts.hostname), c.labels) << c.input;
    EXPECT_EQ(components(url, url.parts.path), c.segments) << c.input;
    EXPECT_EQ(components(url, url.parts.parameters), c.parameters) << c.input;
    EXPECT_EQ(spanText(url, url.parts.fragment), c.fragment) << c.input;
    EXPECT_FALSE(url.parts.hostname.truncated || url.parts.path.truncated || url.parts.parameters.truncated);
  }
}

TEST(UrlDecomposer, OversizedComponentsAndPartsAreTruncated) {
  DecomposedUrl url;
  // A 256-byte segment ends the list before it; the segment before stays.
  ASSERT_TRUE(decomposeUrl("http://h/first/" + std::string(256, 'x') + "/last", url));
  // "last" would fit but is dropped too: the list stops at the first oversized component instead
  // of skipping it.
  EXPECT_EQ(components(url, url.parts.path), Strings{"first"});
  EXPECT_EQ(url.parts.path.truncated, 1);
  // 255 bytes still fit.
  ASSERT_TRUE(decomposeUrl("http://h/" + std::string(255, 'x'), url));
  EXPECT_EQ(url.parts.path.componentCount, 1);
  EXPECT_EQ(url.parts.path.components[0].size, 255);
  EXPECT_EQ(url.parts.path.truncated, 0);
  // 300 parameters keep the first 255.
  std::string query;
  // Names run from p0 to p299, so index 254, the last one kept, must be p254.
  for (int i = 0; i < 300; ++i) query += (i ? "&p" : "p") + std::to_string(i);
  ASSERT_TRUE(decomposeUrl("http://h/?" + query, url));
  EXPECT_EQ(url.parts.parameters.componentCount, 255);
  EXPECT_EQ(spanText(url, url.parts.parameters.components[254]), "p254");
  EXPECT_EQ(url.parts.parameters.truncated, 1);
}

TEST(UrlDecomposer, BadUrlsGiveAReason) {
  struct Case {
    std::string input;
    const char* reason;
  };
  // Host checks run on decoded text: "%25" becomes a bare "%", which is forbidden, and "%00" a
  // NUL. The literal with \xbc is split in two because the c of "cher" is a hex digit and would be
  // read as part of the escape.
  const Case cases[] = {
      {"", "empty URL"},
      {"example.test/path", "missing scheme"},
      {"1http://h/", "missing scheme"},
      {"http://h:65536/", "invalid port"},
      {"http://h:8x/", "invalid port"},
      {"http:///", "missing host"},
      {"http://user@/", "missing host"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://a b/", "forbidden character in host"},
      {"http://a%25b/", "forbidden character in host"},
      {"http://xn--a.test/", "invalid international domain name"},
      {"http://b\xc3\xbc" "cher%00.evil.test/", "forbidden character in host"},
      {"http://h/\xff", "not valid UTF-8"},
      {"http://h/" + std::string(65530, 'a'), "URL longer than 65535 bytes"},
  };
  for (const Case& c : cases) {
    DecomposedUrl url;
    std::string reason;
    EXPECT_FALSE(decomposeUrl(c.input, url, &reason)) << c.input.substr(0, 40);
    EXPECT_EQ(reason, c.reason) << c.input.substr(0, 40);
  }
  DecomposedUrl url;
  EXPECT_TRUE(decomposeUrl("http://h/" + std::string(65535 - 9, 'a'), url));
}

// Everything a matcher reads of a decomposition, for comparing two.
std::string describe(const DecomposedUrl& url) {
  std::string d = url.text;
  // Takes plain numbers so that whole spans and components share one format. The space and "+"
  // keep 1+23 apart from 12+3.
  auto pair = [&](unsigned start, unsigned size) {
    d += ' ';
    d += std::to_string(start);
    d += '+';
    d += std::to_string(size);
  };
  auto span = [&](TextSpan s) { pair(s.start, s.size); };
  auto part = [&](const PartComponents& p) {
    span(p.whole);
    d += " [";
    for (int i = 0; i < p.componentCount; ++i) pair(p.components[i].start, p.components[i].size);
    d += " ] ";
    d += std::to_string(p.truncated);
  };
  part(url.parts.hostname);
  part(url.parts.path);
  part(url.parts.parameters);
  span(url.parts.username);
  span(url.parts.fragment);
  return d;
}

// Both ways of finding the common path's special bytes: every machine runs
// the baseline, and SSSE3 where the processor has it.
std::vector<SpecialByteScan> availableScans() {
  std::vector<SpecialByteScan> scans = {SpecialByteScan::Baseline};
  // Asked at run time, because running SSSE3 instructions on a processor without them would crash
  // the test.
  if (specialByteScanAvailable(SpecialByteScan::Ssse3)) scans.push_back(SpecialByteScan::Ssse3);
  return scans;
}

// Each scan marks exactly the special bytes, at every position of a block.
TEST(UrlDecomposerCommonPath, SpecialByteScansMarkExactlyTheSpecialBytes) {
  char block[16];
  for (int c = 0; c < 256; ++c) {
    for (int lane = 0; lane < 16; ++lane) {
      // Refilled for each lane so that one byte alone can be special. The result has one bit per
      // position: a special byte in lane 5 must give 1 << 5, or 32, and an ordinary byte 0.
      std::memset(block, 'a', sizeof block);
      block[lane] = char(c);
      const unsigned expected = url_detail::isSpecialUrlByte((unsigned char)c) ? 1u << lane : 0u;
      ASSERT_EQ(url_detail::specialUrlBytes16(block), expected) << "byte " << c << " lane " << lane;
#if URLDB_URL_BYTES_SSSE3
      // The #if asks whether the function was built, this test whether the processor can run it;
      // both are needed.
      if (specialByteScanAvailable(SpecialByteScan::Ssse3)) {
        ASSERT_EQ(url_detail::specialUrlBytes16Ssse3(block), expected) << "byte " << c << " lane " << lane;
      }
#endif
    }
  }
}

// The common path takes the everyday forms and leaves everything else to
// the general parser.
TEST(UrlDecomposerCommonPath, TakesOnlyTheCommonForm) {
  const std::vector<std::string> common = {
      "http://example.test/", "HTTPS://WWW.Example.TEST/A/b?Q=1&&r#Frag", "https://h.test:8443/x",
      "http://h.test:80/x", "ws://h.test", "wss://h.test?x", "ftp://files.test:021/f", "http://h.test#f",
      "http://u:p@h.test/", "http://u@h.test/", "http://:p@h.test/", "http://@h.test/", "http://h.test./a//b/",
      "http://a..b/", "http://h.test/a b/\"q\"/{}?x y#z`", "http://h.test/%2/%2e2/.../.x", "http://_x-y~z.test/",
      "http://xn.test/xn--/", "http://h.test:/",
      // Edits: a userinfo to encode, an empty password, ports, encodings
      // that carry the text past 255 bytes, a text of 255 and 256 bytes.
      "http://u;v=w\"x`:p:q{}@h.test/", "http://u:@h.test/", "http://:@h.test/", "http://h.test:0/",
      "http://h.test:00080/", "http://h.test:008443/", "https://h.test:443?q",
      "http://h.test/" + std::string(80, '"') + "?" + std::string(80, '<') + "#" + std::string(80, '`'),
      "http://h.test/" + std::string(241, 'p'), "http://h.test/" + std::string(242, 'p'),
      "http://a-b--c.test/", "http://ab.x-n--.test/",
  };
  // Several of these are valid URLs, just not common ones. In "abcdefghijkl.xn--4ca" the dashes
  // are bytes 15 and 16 of the host, one in each block. Inputs with a NUL need an explicit length,
  // or the string would end there.
  const std::vector<std::string> general = {
      "http://h.test/a/./b", "http://h.test/a/%2E%2e/b", "http://h.test/..", "http://1.2.3.4/", "http://h.0x7f/",
      "http://h.1./", "http://xn--4ca.test/", "http://a.XN--4ca.test/", "http://h%41.test/", "http://[::1]/",
      "http://h.test\\x", "http://h.test/a\\b", "http:///h.test/", "http:/h.test/", "file:///x", "mailto:x@y",
      "foo://h/", " http://h.test/", "http://h.test/ ", "http://h.test/\t", "http://h.test/\xC3\xBC",
      "http://b\xC3\xBC.test/", "http://u:p@q@h.test/", "http://h.test:8x/", "http://h.test:65536/",
      "http://h:p:1/", "http://a b/", "ws://h",
      // An A-label whose "--" straddles two sixteen-byte blocks of the host,
      // after a userinfo, or at the host's start; a NUL inside the text.
      "http://abcdefghijkl.xn--4ca.test/", "http://abcdefghijkl.Xn--4ca.test/", "http://u@xN--4ca.test/",
      std::string("http://h.test/a\0b", 17), std::string("http://h.te\0st/", 15),
      std::string("http://h.test/?a\0b", 18), std::string("http://h.test/#\0", 16),
  };
  for (const SpecialByteScan scan : availableScans()) {
    DecomposedUrl url;
    for (const std::string& input : common) EXPECT_TRUE(decomposeCommonUrl(input, url, scan)) << input;
    for (const std::string& input : general) EXPECT_FALSE(decomposeCommonUrl(input, url, scan)) << input;
  }
}

// Wherever the common path answers, the general parser gives exactly the
// same text and spans: on the corpus, the benchmark mix, and mutants of both;
// with each scan, and into a fresh result as well as one reused across URLs
// (whose text still holds the bytes of longer URLs before).
TEST(UrlDecomposerCommonPath, AgreesWithTheGeneralParser) {
  std::vector<std::string> seeds = bench::urlMix(2000);
  std::ifstream corpus(std::string(URLDB_SOURCE_DIR) + "/tests/data/url_corpus.txt", std::ios::binary);
  // Corpus lines go in raw, with escapes such as "\t" left undecoded: agreement between the two
  // parsers is what counts here, not a known answer.
  for (std::string line; std::getline(corpus, line);)
    if (!line.empty() && line[0] != '#' && line[0] != '!') seeds.push_back(line);
  std::vector<std::string> inputs = testdata::urlMutants(seeds, testdata::urlMutantCount(20000), 7);
  inputs.insert(inputs.end(), seeds.begin(), seeds.end());
  // A 256-byte segment and 301 empty parameters pass both component limits, so the truncated flags
  // must agree as well.
  inputs.push_back("http://h.test/" + std::string(256, 'x') + "/y?" + std::string(300, '&'));
  inputs.push_back("http://" + std::string(300, 'a') + ".test/" + std::string(65530, 'p'));
  inputs.push_back("http://h.test/" + std::string(40000, ' '));  // more moves than the common path allows
  // The input is 14 + 65480 + 20 = 65514 bytes and fits, but each quote grows to "%22", making
  // 65554.
  inputs.push_back("http://h.test/" + std::string(65480, 'p') + std::string(20, '"'));  // encoded past 65535 bytes
  inputs.push_back("http://h.test/" + std::string(300, '/') + "?" + std::string(250, '&'));
  for (const SpecialByteScan scan : availableScans()) {
    // Declared outside the loop on purpose, so that each URL meets what the last one left behind.
    DecomposedUrl reused;
    size_t taken = 0;
    for (const std::string& input : inputs) {
      DecomposedUrl common, full;
      // Any field the common path forgets to set then shows up as garbage in describe.
      std::memset(&common.parts, 0xAB, sizeof common.parts);
      const bool fresh = decomposeCommonUrl(input, common, scan);
      ASSERT_EQ(decomposeCommonUrl(input, reused, scan), fresh) << input;
      if (!fresh) continue;
      ++taken;
      std::string reason;
      ASSERT_TRUE(decomposeUrlFully(input, full, &reason)) << input << ": " << reason;
      ASSERT_EQ(describe(common), describe(full)) << input;
      ASSERT_EQ(describe(reused), describe(full)) << input;
    }
    // Declined inputs are skipped above, so without this floor a common path that took nothing
    // would pass.
    EXPECT_GT(taken, inputs.size() / 4);
  }
}

}  // namespace
}  // namespace urldb::client
