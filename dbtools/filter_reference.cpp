/*
 * Computes the filter bits that follow from the digests stored in a section, as a single Bloom
 * filter or as a matrix with one row per hash function and one bit per group. Both functions check
 * the header against the section's size before reading digests, and give no value when it does not
 * fit. Each digest is hashed as hexadecimal text, and the first two words of that hash yield all
 * its positions.
 */
#include "dbtools/filter_reference.h"

#include <algorithm>
#include <string>

#include "hashing/hash160.h"
#include "hashing/hex_encode.h"

namespace urldb::dbtools {

namespace {
// Little-endian: bytes 01 02 00 00 give 513. The caller ensures that the bytes exist.
uint32_t le(std::span<const uint8_t> b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + size_t(i)];
  return v;
}

// The buffer is passed in so that one allocation serves many digests; its extra last byte is not
// hashed.
Hash160 hashOfHexText(const uint8_t* digest, uint32_t size, std::string& text) {
  text.assign(2 * size_t(size) + 1, '\0');
  hexEncode(digest, size, text.data());
  return hash160(reinterpret_cast<const uint8_t*>(text.data()), 2 * uint64_t(size));
}
}  // namespace

std::optional<std::vector<uint8_t>> referenceBloomBits(std::span<const uint8_t> section) {
  if (section.size() < 16 || section[0] != 2) return std::nullopt;
  const uint32_t hashCount = section[3];
  const uint32_t filterBytes = le(section, 4, 4);
  const uint32_t digestSize = le(section, 8, 4);
  const uint32_t digestCount = le(section, 12, 4);
  if (hashCount == 0 || filterBytes == 0 || filterBytes >= (1u << 29)) return std::nullopt;
  if (uint64_t(digestCount) * digestSize > section.size() - 16) return std::nullopt;
  // Zero-sized digests would pass the size check above whatever their count.
  if (digestSize == 0 && digestCount != 0) return std::nullopt;

  const uint64_t bitCount = 8 * uint64_t(filterBytes);
  std::vector<uint8_t> bits(filterBytes, 0);
  std::string text;
  for (uint32_t i = 0; i < digestCount; ++i) {
    const Hash160 h = hashOfHexText(section.data() + 16 + uint64_t(i) * digestSize, digestSize, text);
    for (uint32_t j = 0; j < hashCount; ++j) {
      const uint64_t p = (uint64_t(h.h[0]) + uint64_t(j) * h.h[1]) % bitCount;
      // Bits are numbered from the top of each byte: p = 10 sets 0x20 in byte 1.
      bits[p / 8] |= uint8_t(1u << (7 - p % 8));
    }
  }
  return bits;
}

std::optional<std::vector<uint8_t>> referenceGroupMatrix(std::span<const uint8_t> section) {
  if (section.size() < 61) return std::nullopt;
  const uint32_t digestSize = section[7];
  const uint32_t groupCount = section[8];
  const uint32_t sliceSize = le(section, 9, 4);
  // The header has room for eight groups, with digest counts from byte 13 and hash counts from
  // byte 45.
  if (groupCount == 0 || groupCount > 8) return std::nullopt;
  uint64_t digestCount = 0;
  uint32_t sliceCount = 0;
  for (uint32_t g = 0; g < groupCount; ++g) {
    digestCount += le(section, 13 + 4 * g, 4);
    sliceCount = std::max<uint32_t>(sliceCount, section[45 + g]);
  }
  if (digestCount != 0 && (digestSize == 0 || sliceSize == 0)) return std::nullopt;
  if (digestCount * digestSize > section.size() - 61) return std::nullopt;
  if (uint64_t(sliceCount) * sliceSize > UINT32_MAX) return std::nullopt;

  std::vector<uint8_t> matrix(size_t(sliceCount) * sliceSize, 0);
  std::string text;
  const uint8_t* digest = section.data() + 61;
  for (uint32_t g = 0; g < groupCount; ++g) {
    const uint32_t groupSize = le(section, 13 + 4 * g, 4);
    const uint32_t hashCount = section[45 + g];
    // The digest pointer runs on from group to group, as the digests lie in group order.
    for (uint32_t i = 0; i < groupSize; ++i, digest += digestSize) {
      const Hash160 h = hashOfHexText(digest, digestSize, text);
      for (uint32_t j = 0; j < hashCount; ++j) {
        const uint32_t sum = h.h[0] + j * h.h[1];  // wraps at 2^32
        // Group 2 sets 0x20. Rows at or beyond a group's own hash count keep its bit clear.
        matrix[size_t(j) * sliceSize + sum % sliceSize] |= uint8_t(0x80u >> g);
      }
    }
  }
  return matrix;
}

}  // namespace urldb::dbtools
