// hash160, hexEncode and the two position rules of the Bloom filters.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hashing/filter_positions.h"
#include "hashing/hash160.h"
#include "hashing/hex_encode.h"

namespace urldb {
namespace {

Hash160 hashOfText(const std::string& s) {
  return hash160(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(Hash160, KnownValues) {
  struct Row {
    const char* input;
    uint32_t h[5];
  };
  // Empty, then 2, 3, 0 and 1 trailing bytes after the whole blocks.
  const Row rows[] = {
      {"", {0x1115f717, 0x3265223f, 0x2a50bb89, 0xdc08efbf, 0xd528811e}},
      {"ab", {0x629ceaeb, 0xe4c9314a, 0xd85f2e44, 0x5c48d963, 0x18e36ce5}},
      {"abc", {0x65869402, 0x2229a984, 0x775197df, 0x14e92a9f, 0x3740fc5d}},
      {"abcd", {0x12694878, 0x5e91cd46, 0x4302339a, 0xd07551cb, 0xa904e5e6}},
      {"abcde", {0x76f09069, 0xc51f669e, 0x0cd80ddd, 0xa3553f87, 0x95c49a33}},
      {"031a3815", {0x84e35ece, 0xe8f9e3b7, 0xabc94e02, 0xfad3a139, 0xa5835aae}},
  };
  for (const Row& row : rows) {
    const Hash160 got = hashOfText(row.input);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(got.h[i], row.h[i]) << '"' << row.input << "\" h[" << i << "]";
  }
}

TEST(HexEncode, WritesLowercasePairsAndTerminator) {
  const uint8_t bytes[] = {0x03, 0x1A, 0x38, 0x15, 0x00, 0xFF, 0xA0};
  struct Case {
    int64_t n;
    std::string expected;
  };
  for (const Case& c : {Case{7, "031a381500ffa0"}, Case{1, "03"}, Case{0, ""}, Case{-3, ""}}) {
    char out[32];
    std::memset(out, '#', sizeof out);
    hexEncode(bytes, c.n, out);
    EXPECT_EQ(std::string(out), c.expected) << "n = " << c.n;
    EXPECT_EQ(out[c.expected.size() + 1], '#') << "wrote past the terminator, n = " << c.n;
  }
  char untouched[4] = {'#', '#', '#', '#'};
  hexEncode(nullptr, 2, untouched);
  EXPECT_EQ(untouched[0], '#');
  hexEncode(bytes, 2, nullptr);  // nothing written, no crash
}

// The digest form must give exactly the words of hex text plus hash160,
// for even and odd digest sizes (the odd ones end in a 2-character tail).
TEST(Hash160, OfHexMatchesHashOfHexText) {
  std::mt19937 random(7);
  for (uint32_t size = 0; size <= 11; ++size) {
    for (int trial = 0; trial < 500; ++trial) {
      std::vector<uint8_t> digest(size);
      for (auto& b : digest) b = uint8_t(random());
      std::string text(2 * size + 1, '\0');
      hexEncode(digest.data(), size, text.data());
      const Hash160 plain = hash160(reinterpret_cast<const uint8_t*>(text.data()), 2 * size);
      const Hash160 fast = hash160OfHex(digest.data(), size);
      ASSERT_EQ(0, std::memcmp(plain.h, fast.h, sizeof plain.h)) << "digest size " << size;
    }
  }
}

TEST(Reducer32, IsExactRemainder) {
  const uint32_t divisors[] = {1, 2, 3, 7, 15642, 2188704, 7138256, 0x7FFFFFFF, 0x80000000u,
                               0xFFFFFFF8u, 0xFFFFFFFFu};
  std::mt19937 random(11);
  for (uint32_t d : divisors) {
    const Reducer32 r(d);
    std::vector<uint32_t> values = {0, 1, d - 1, d, d + 1, 2 * d, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u};
    for (int i = 0; i < 2000; ++i) values.push_back(uint32_t(random()));
    for (uint32_t a : values) ASSERT_EQ(r.mod(a), a % d) << a << " mod " << d;
  }
}

// The pair's 64-bit rule and the bank's wrapping rule, each against its
// plain formula, over random hashes and sizes up to the largest allowed.
TEST(FilterPositions, WalksMatchTheirFormulas) {
  std::mt19937 random(3);
  const uint32_t sizes[] = {1, 8, 2188704, 7138256, 0xFFFFFFF8u, 15642, 3};
  for (uint32_t m : sizes) {
    const Reducer32 r(m);
    for (int trial = 0; trial < 300; ++trial) {
      const uint32_t h1 = uint32_t(random()), h2 = uint32_t(random());
      PairPositions walk(r, h1, h2);
      for (uint32_t j = 0; j < 255; ++j) {
        ASSERT_EQ(walk.next(), uint32_t((uint64_t(h1) + uint64_t(j) * h2) % m)) << "m " << m << " j " << j;
        ASSERT_EQ(groupCellOffset(r, h1, h2, j), uint32_t(h1 + j * h2) % m) << "m " << m << " j " << j;
      }
    }
  }
}

TEST(FilterPositions, WorkedExamples) {
  // The first digest of section 4, in a filter of 2,188,704 bits, k 10.
  const uint8_t pairDigest[] = {0x03, 0x1A, 0x38, 0x15};
  const Hash160 h = hash160OfHex(pairDigest, 4);
  EXPECT_EQ(h.h[0], 0x84E35ECEu);
  EXPECT_EQ(h.h[1], 0xE8F9E3B7u);
  PairPositions walk(Reducer32(2188704), h.h[0], h.h[1]);
  std::vector<uint32_t> positions;
  for (int j = 0; j < 10; ++j) positions.push_back(walk.next());
  EXPECT_EQ(positions, (std::vector<uint32_t>{1392782, 1058309, 723836, 389363, 54890, 1909121,
                                              1574648, 1240175, 905702, 571229}));
  // The bank's wrapping sum, wrongly used here, gives another second position.
  EXPECT_EQ(groupCellOffset(Reducer32(2188704), h.h[0], h.h[1], 1), 328261u);

  // The first digest of section 6 (group 0), slices of 15,642 bytes, k 11.
  const uint8_t bankDigest[] = {0x00, 0x95, 0xA2, 0x1F};
  const Hash160 g = hash160OfHex(bankDigest, 4);
  EXPECT_EQ(g.h[0], 0x7B700A37u);
  EXPECT_EQ(g.h[1], 0xE88D9AD1u);
  const Reducer32 slice(15642);
  std::vector<uint32_t> cells, unwrapped;
  PairPositions wrong(slice, g.h[0], g.h[1]);
  for (uint32_t j = 0; j < 11; ++j) {
    cells.push_back(j * 15642 + groupCellOffset(slice, g.h[0], g.h[1], j));
    unwrapped.push_back(j * 15642 + wrong.next());
  }
  EXPECT_EQ(cells, (std::vector<uint32_t>{1983, 25308, 32991, 56316, 63999, 87324, 97585, 120910,
                                          128593, 151918, 159601}));
  EXPECT_NE(unwrapped, cells);
}

}  // namespace
}  // namespace urldb
