#include "hashing/crc64_windows.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace urldb {
namespace {

// Every window's rolled hash equals the byte-at-a-time crc64 of that
// window, at every length from 0 to past the rolled range, in both
// variants, over texts of capitals only, of no capitals (with the bytes
// beside 'A'..'Z' and their 7-bit aliases), and mixed; one object walking
// each text and variant in turn keeps its tables right.
TEST(Crc64Windows, RolledHashesEqualCrc64OfEveryWindow) {
  std::mt19937 random(19);
  auto text = [&](const std::string& alphabet) {
    std::string s(300, '\0');
    for (char& c : s) c = alphabet[random() % alphabet.size()];
    return s;
  };
  std::string allBytes(300, '\0');
  for (char& c : allBytes) c = char(random());
  const struct {
    const char* name;
    std::string bytes;
  } texts[] = {
      {"capitals", text("ABCDEFGHIJKLMNOPQRSTUVWXYZ")},
      {"no capitals", text("abcxyz09@[`{\xC1\xDA\xE1\xFA\x80\xFF./?=&-_")},
      {"mixed", text("aAbBzZ@[`{09./\xC1\xDA")},
      {"any bytes", allBytes},
  };
  for (uint64_t length = 0; length <= 300; ++length) {
    Crc64Windows windows(length);
    for (const auto& t : texts) {
      for (uint64_t size : {length, length + 1, uint64_t(t.bytes.size())}) {
        if (size > t.bytes.size()) continue;
        for (bool lowercase : {false, true}) {
          const auto* p = reinterpret_cast<const uint8_t*>(t.bytes.data());
          uint64_t expectedWindow = 0;
          const uint64_t visited = windows.visit(p, size, lowercase, [&](uint64_t k, uint64_t hash) {
            EXPECT_EQ(k, expectedWindow++);
            EXPECT_EQ(hash, crc64Bytewise(p + k, length, lowercase))
                << t.name << " length " << length << " size " << size << " window " << k << " lowercase "
                << lowercase;
            return false;
          });
          ASSERT_EQ(visited, size - length + 1);
          ASSERT_EQ(expectedWindow, visited);
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }
}

// A visit that returns true ends the walk there, and the next walk starts
// again at the first window.
TEST(Crc64Windows, StopsAtTheWindowThatSaysSoAndStartsOverNextTime) {
  const std::string text = "abcdefGHIJKLmnopqrstuvwxyz0123456789";
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  Crc64Windows windows(5);
  for (uint64_t stop : {0u, 1u, 2u, 17u, 31u}) {
    uint64_t seen = 0;
    const uint64_t visited = windows.visit(p, text.size(), true, [&](uint64_t k, uint64_t hash) {
      EXPECT_EQ(hash, crc64Bytewise(p + k, 5, true)) << k;
      ++seen;
      return k == stop;
    });
    EXPECT_EQ(visited, stop + 1);
    EXPECT_EQ(seen, stop + 1);
  }
}

}  // namespace
}  // namespace urldb
