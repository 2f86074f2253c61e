#include "hashing/crc64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace urldb {
namespace {

TEST(Crc64, KnownValuesInBothVariants) {
  struct Case {
    const char* text;
    bool lowercase;
    uint64_t expected;
  };
  const Case cases[] = {
      {"", false, 0xFFFFFFFFFFFFFFFFull},    {"", true, 0xFFFFFFFFFFFFFFFFull},
      {"abc", false, 0xF10896EFC03E0514ull}, {"abc", true, 0xF10896EFC03E0514ull},
      {"ABC", false, 0x157F557E7933D0D4ull}, {"ABC", true, 0xF10896EFC03E0514ull},
  };
  for (const Case& c : cases) {
    const std::string s = c.text;
    EXPECT_EQ(crc64(s.data(), s.size(), c.lowercase), c.expected) << '"' << s << '"' << c.lowercase;
    EXPECT_EQ(crc64Bytewise(reinterpret_cast<const uint8_t*>(s.data()), s.size(), c.lowercase),
              c.expected);
  }
}

// The fast forms (the processor's, and the portable tables) must equal the
// byte-at-a-time one for every length and alignment, and lowercase exactly
// 'A'..'Z': bytes next to that range ('@', '[', 0xC1..0xDA which alias it
// in 7 bits) stay as they are.
TEST(Crc64, WordFormEqualsByteFormOnEveryLengthAndByte) {
  std::mt19937 random(7);
  std::string bytes(300, '\0');
  for (char& b : bytes) b = char(random());
  for (int v = 0; v < 256; ++v) bytes[v] = char(v);
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t n = 0; n + offset <= bytes.size(); n += (n < 72 ? 1 : 37)) {
      const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
      for (bool lower : {false, true}) {
        ASSERT_EQ(crc64(p, n, lower), crc64Bytewise(p, n, lower)) << n;
        ASSERT_EQ(crc64Tables(p, n, lower), crc64Bytewise(p, n, lower)) << n;
      }
      bool upper = true;
      ASSERT_EQ(crc64NotingUppercase(p, n, &upper), crc64Bytewise(p, n, false)) << n;
      ASSERT_EQ(upper, hasAsciiUppercase(p, n)) << n;
      const Crc64WithCase portable = crc64TablesWithCase(p, n);
      ASSERT_EQ(portable.hash, crc64Bytewise(p, n, false)) << n;
      ASSERT_EQ(portable.hasUppercase, upper) << n;
    }
  }
  const std::string edges = "@[`{AZaz\xC1\xDA\xE1\xFA";
  std::string lowered = edges;
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = char(c + 0x20);
  const std::string padded = edges + edges, paddedLow = lowered + lowered;
  EXPECT_EQ(crc64(padded.data(), padded.size(), true), crc64(paddedLow.data(), paddedLow.size(), false));
}

// Capitals are found wherever they stand, among the bytes beside 'A'..'Z'
// and their 7-bit aliases, in spans of every length up to 200 (the short
// forms and the vector form alike), and nothing else counts as one.
TEST(Crc64, FindsACapitalAtEveryPositionOfEveryLength) {
  const std::string others = "@[`{az09\xC1\xDA\xE1\xFA\x80\xFF";
  std::mt19937 random(11);
  std::string text(200, 'a');
  for (size_t n = 0; n <= text.size(); ++n) {
    for (char& c : text) c = others[random() % others.size()];
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    ASSERT_FALSE(crc64WithCase(p, n).hasUppercase) << n;
    ASSERT_FALSE(hasAsciiUppercase(p, n)) << n;
    for (size_t at = 0; at < n; ++at) {
      const char kept = text[at];
      for (char capital : {'A', 'Z'}) {
        text[at] = capital;
        const Crc64WithCase r = crc64WithCase(p, n);
        ASSERT_TRUE(r.hasUppercase) << n << ' ' << at;
        ASSERT_EQ(r.hash, crc64Bytewise(p, n, false)) << n << ' ' << at;
        ASSERT_TRUE(hasAsciiUppercase(p, n)) << n << ' ' << at;
      }
      text[at] = kept;
    }
  }
}

}  // namespace
}  // namespace urldb
