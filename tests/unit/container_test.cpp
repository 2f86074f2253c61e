/*
 * Checks that packContainer and readContainer agree on one byte layout, and that the reader
 * refuses damaged input with a precise message. The layout is a 28-byte header, eight 24-byte
 * table entries and then the payloads from byte 220, with stored offsets counted from byte 12.
 * Tests start from a packed sample, and small helpers read or overwrite single words in it. Damage
 * behind a checksum needs that checksum resealed, or the reader would stop at the CRC and never
 * reach the fault under test.
 */
#include "dbtools/container.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dbtools/container_checksum.h"
#include "hashing/crc32.h"

namespace urldb::dbtools {
namespace {

// A literal passed here ends at its first zero byte, so sample payloads must not contain one.
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Eight payloads of different lengths, one of them empty.
std::array<std::vector<uint8_t>, 8> samplePayloads() {
  // The sizes are 9, 15, 9, 4, 0, 14, 10 and 24, 85 in all, so the packed sample has 305 bytes.
  // Tests below rely on the first payload's text and on the sizes of sections 2 and 3.
  return {bytesOf("123456789"), bytesOf("#URSYSBIN-block"), bytesOf("URSYSURDB"),
          bytesOf("\x02\xEA\x20\x0A"), std::vector<uint8_t>{}, bytesOf("grouped filter"),
          bytesOf("URSYSRLDB\x02"), bytesOf("DRS_0123456789abcdefghij")};
}

uint32_t word(const std::vector<uint8_t>& c, size_t at) {
  // Little-endian. Each byte is widened before the shift, because a byte of 0x80 or more moved up
  // by 24 would not fit a signed int. The caller must keep at + 3 inside the container.
  return uint32_t(c[at]) | uint32_t(c[at + 1]) << 8 | uint32_t(c[at + 2]) << 16 |
         uint32_t(c[at + 3]) << 24;
}
void setWord(std::vector<uint8_t>& c, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) c[at + i] = uint8_t(v >> (8 * i));
}
// Ids count from 1: entry 1 starts at byte 28 and entry 8 at byte 196. Id 0 has no entry.
size_t entryAt(uint32_t id) { return kContainerHeaderSize + (id - 1) * kContainerEntrySize; }
// Recompute the stored CRCs so that a damage deeper inside is what the reader
// meets. The header CRC covers the table CRC, so resealing the table reseals both.
void resealHeader(std::vector<uint8_t>& c) { setWord(c, 8, crc32(c.data() + 12, 16)); }
void resealTable(std::vector<uint8_t>& c) {
  setWord(c, 24, crc32(c.data() + kContainerHeaderSize, kContainerTableSize));
  resealHeader(c);
}

// The host's library CRC-32 is the module's own, whatever the length and
// alignment: the library code takes other paths for short spans, unaligned
// starts, and long runs in wide steps.
TEST(Container, LibraryCrcIsTheModulesOwn) {
  std::vector<uint8_t> bytes(1 << 20);
  // The first term alone repeats every 256 bytes; adding i >> 9 makes the 512-byte blocks differ,
  // so a step that reads the wrong block can show up.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 131 + (i >> 9));
  EXPECT_EQ(containerCrc32({}), 0u);
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(containerCrc32(check), 0xCBF43926u);  // the standard check value
  for (size_t start : {0, 1, 3, 7, 8, 13}) {
    for (size_t length : {0, 1, 2, 15, 16, 17, 31, 63, 64, 65, 255, 4096, 65537, 1000000}) {
      SCOPED_TRACE(std::to_string(start) + "+" + std::to_string(length));
      const std::span<const uint8_t> span(bytes.data() + start, length);
      EXPECT_EQ(containerCrc32(span), crc32(span.data(), span.size()));
    }
  }
}

TEST(Container, PacksTheDocumentedLayoutAndReadsItBack) {
  const auto payloads = samplePayloads();
  const std::vector<uint8_t> c = packContainer(payloads);

  size_t total = kContainerPayloadStart;
  for (const auto& p : payloads) total += p.size();
  ASSERT_EQ(c.size(), total);
  EXPECT_EQ(word(c, 0), 1u);
  EXPECT_EQ(word(c, 4), 1u);
  EXPECT_EQ(word(c, 12), 1u);
  EXPECT_EQ(word(c, 16), 8u);
  EXPECT_EQ(word(c, 20), 16u);
  // The header CRC covers bytes 12 to 27, which include the table CRC at 24 but not the first two
  // words.
  EXPECT_EQ(word(c, 8), crc32(c.data() + 12, 16));
  EXPECT_EQ(word(c, 24), crc32(c.data() + 28, 192));
  // The check value of the common CRC-32 over "123456789".
  EXPECT_EQ(word(c, entryAt(1) + 16), 0xCBF43926u);

  uint32_t expectedOffset = 208;  // byte 220, counted from byte 12
  for (uint32_t id = 1; id <= 8; ++id) {
    const size_t e = entryAt(id);
    const auto& p = payloads[id - 1];
    EXPECT_EQ(word(c, e), id);
    // The size is stored twice, here and at + 12, and the reader refuses an entry where the two
    // differ.
    EXPECT_EQ(word(c, e + 4), p.size());
    EXPECT_EQ(word(c, e + 8), expectedOffset);
    EXPECT_EQ(word(c, e + 12), p.size());
    EXPECT_EQ(word(c, e + 16), crc32(p.data(), p.size()));
    EXPECT_EQ(word(c, e + 20), 0u);
    EXPECT_TRUE(std::equal(p.begin(), p.end(), c.begin() + 12 + expectedOffset));
    // Empty section 5 does not move the offset, so sections 5 and 6 both start at 245, which is
    // byte 257 of the container.
    expectedOffset += uint32_t(p.size());
  }

  const ContainerReadResult r = readContainer(c);
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.sections.size(), 8u);
  for (uint32_t id = 1; id <= 8; ++id) {
    const auto span = r.payload(id);
    EXPECT_EQ(r.sections[id - 1].sectionId, id);
    EXPECT_EQ(std::vector<uint8_t>(span.begin(), span.end()), payloads[id - 1]) << id;
    // Lent in place: the span points into the container's own bytes.
    EXPECT_TRUE(span.empty() || (span.data() >= c.data() && span.data() < c.data() + c.size()));
  }
  // Ids outside 1 to 8 give an empty span, not an out-of-range access.
  EXPECT_TRUE(r.payload(0).empty());
  EXPECT_TRUE(r.payload(9).empty());
}

TEST(Container, EmptyPayloadsGiveTheBareHeaderAndTable) {
  const auto c = packContainer({});
  ASSERT_EQ(c.size(), kContainerPayloadStart);
  const auto r = readContainer(c);
  ASSERT_TRUE(r.ok()) << r.error;
  for (uint32_t id = 1; id <= 8; ++id) EXPECT_TRUE(r.payload(id).empty());
}

struct Damage {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> apply;
  const char* message;  // the start of the reader's one-line error
};

TEST(Container, RefusesEachDamageWithItsOwnMessage) {
  const auto good = packContainer(samplePayloads());
  // Reads the undamaged container's table, so the result holds whatever a damage does to its copy.
  // Section 5 ends at 12 + 245 + 0 = 257, and endOf(3) is 253, the first byte of section 4.
  const auto endOf = [&](uint32_t id) { return 12 + word(good, entryAt(id) + 8) + word(good, entryAt(id) + 4); };
  // The rows also fix which check speaks first. "First word 2" needs no reseal because the header
  // CRC starts at byte 12, while a flipped table CRC is met as a bad header CRC until the header
  // is resealed.
  const std::vector<Damage> damages = {
      {"empty", [](auto& c) { c.clear(); }, "bad length: the container is 0 bytes, shorter than its 220-byte"},
      {"cut in the header", [](auto& c) { c.resize(27); }, "bad length: the container is 27 bytes"},
      {"cut in the table", [](auto& c) { c.resize(219); }, "bad length: the container is 219 bytes"},
      {"cut after section 5", [&](auto& c) { c.resize(endOf(5)); },
       "section 6 (offset "},
      {"cut one byte short", [](auto& c) { c.pop_back(); }, "section 8 (offset "},
      {"one byte too many", [](auto& c) { c.push_back(0); }, "bad length: the container is "},
      {"header CRC flipped", [](auto& c) { c[8] ^= 1; }, "bad header CRC (stored "},
      {"header word changed, CRC kept", [](auto& c) { setWord(c, 16, 7); }, "bad header CRC"},
      {"seven sections", [](auto& c) { setWord(c, 16, 7); resealHeader(c); },
       "unsupported container: number of sections (byte 16) is 7, expected 8"},
      {"first word 2", [](auto& c) { setWord(c, 0, 2); },
       "unsupported container: first header word (byte 0) is 2, expected 1"},
      {"block header length 20", [](auto& c) { setWord(c, 20, 20); resealHeader(c); },
       "unsupported container: block header length (byte 20) is 20, expected 16"},
      {"table CRC flipped", [](auto& c) { c[24] ^= 0x80; }, "bad header CRC"},
      {"table CRC flipped, header resealed", [](auto& c) { c[24] ^= 0x80; resealHeader(c); },
       "bad section table CRC (stored "},
      {"entry changed, table CRC kept", [](auto& c) { c[entryAt(3) + 4] ^= 1; }, "bad section table CRC"},
      {"repeated id", [](auto& c) { setWord(c, entryAt(5), 2); resealTable(c); },
       "repeated sectionId 2: section table entries 2 and 5"},
      {"id out of range", [](auto& c) { setWord(c, entryAt(4), 9); resealTable(c); },
       "missing sectionId 4 in the section table"},
      {"id zero", [](auto& c) { setWord(c, entryAt(1), 0); resealTable(c); },
       "missing sectionId 1 in the section table"},
      {"two sizes", [](auto& c) { setWord(c, entryAt(2) + 12, 3); resealTable(c); },
       "section 2: the table gives two sizes, 15 and 3"},
      {"last word not 0", [](auto& c) { setWord(c, entryAt(6) + 20, 7); resealTable(c); },
       "section 6: the last word of its table entry is 7, expected 0"},
      {"offset past the end", [](auto& c) { setWord(c, entryAt(3) + 8, 4000000000u); resealTable(c); },
       "section 3 (offset 4000000000, size 9) runs past the end of the "},
      {"size past the end", [](auto& c) {
         // Both size words change together, or the "two sizes" check would answer first. Section 8
         // has offset 269, and 269 + 0xFFFFFFF0 wraps to 253 in 32 bits, which would look like a
         // place inside the container.
         setWord(c, entryAt(8) + 4, 0xFFFFFFF0u); setWord(c, entryAt(8) + 12, 0xFFFFFFF0u); resealTable(c); },
       "section 8 (offset "},
      {"payloads out of order", [](auto& c) { setWord(c, entryAt(1) + 8, 209); resealTable(c); },
       "section 1 starts at byte 221, expected 220"},
      {"payload byte flipped", [&](auto& c) { c[endOf(3)] ^= 0x10; }, "bad payload CRC of section 4 (stored "},
      {"payload CRC changed", [](auto& c) { c[entryAt(7) + 16] ^= 1; resealTable(c); },
       "bad payload CRC of section 7 (stored "},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> c = good;
    d.apply(c);
    const ContainerReadResult r = readContainer(c);
    EXPECT_FALSE(r.ok()) << d.name;
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // error begins with the message.
    EXPECT_EQ(r.error.rfind(d.message, 0), 0u) << d.name << ": " << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << d.name;
    // A refused container lends no sections, not even those that were intact.
    EXPECT_TRUE(r.sections.empty()) << d.name;
  }
}

}  // namespace
}  // namespace urldb::dbtools
