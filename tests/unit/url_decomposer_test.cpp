#include "client/url_decomposer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace urldb::client {
namespace {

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
  EXPECT_EQ(components(url, url.parts.path), Strings{"first"});
  EXPECT_EQ(url.parts.path.truncated, 1);
  // 255 bytes still fit.
  ASSERT_TRUE(decomposeUrl("http://h/" + std::string(255, 'x'), url));
  EXPECT_EQ(url.parts.path.componentCount, 1);
  EXPECT_EQ(url.parts.path.components[0].size, 255);
  EXPECT_EQ(url.parts.path.truncated, 0);
  // 300 parameters keep the first 255.
  std::string query;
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

}  // namespace
}  // namespace urldb::client
