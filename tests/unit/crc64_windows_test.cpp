#include "hashing/crc64_windows.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace urldb {
namespace {

// Every window's rolled hash equals the byte-at-a-time crc64 of that
// window, at every length from 0 to past the rolled range, in both
// variants, over texts of capitals only, of no capitals (with the bytes
// beside 'A'..'Z' and their 7-bit aliases), and mixed; one object started
// on each text and variant in turn keeps its tables right.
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
          windows.start(p, size, lowercase);
          ASSERT_EQ(windows.windows(), size - length + 1);
          for (uint64_t k = 0; k < windows.windows(); ++k)
            ASSERT_EQ(windows.next(), crc64Bytewise(p + k, length, lowercase))
                << t.name << " length " << length << " size " << size << " window " << k << " lowercase "
                << lowercase;
        }
      }
    }
  }
}

}  // namespace
}  // namespace urldb
