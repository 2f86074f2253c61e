// Small digest-list (sections 4, 5) and grouped-bank (section 6) sections
// for the filter tests, written field by field in little-endian order.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace urldb::testing {

inline void putLe(std::vector<uint8_t>& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

inline std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes) b = uint8_t(random());
  return bytes;
}

struct DigestList {
  uint8_t format = 2;
  uint16_t dataVersion = 8426;
  uint8_t hashCount = 10;
  uint32_t filterBytes = 64;
  uint32_t digestSize = 4;
  uint32_t digestCount = 0;
  std::vector<uint8_t> digests;  // as many bytes as wanted, whatever the count says

  // The count and digests of `count` random digests.
  DigestList& withRandomDigests(uint32_t count, uint32_t seed) {
    digestCount = count;
    digests = randomBytes(size_t(count) * digestSize, seed);
    return *this;
  }

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out;
    putLe(out, format, 1);
    putLe(out, dataVersion, 2);
    putLe(out, hashCount, 1);
    putLe(out, filterBytes, 4);
    putLe(out, digestSize, 4);
    putLe(out, digestCount, 4);
    out.insert(out.end(), digests.begin(), digests.end());
    return out;
  }
};

struct GroupBank {
  uint8_t format = 2;
  uint16_t dataVersion = 8426;
  uint32_t reserved = 0x3A03126F;
  uint8_t digestSize = 4;
  uint8_t groupCount = 1;
  uint32_t sliceSize = 64;
  uint32_t groupSizes[8] = {};
  uint8_t groupHashCounts[8] = {};
  uint8_t groupTags[8] = {};
  std::vector<uint8_t> digests;

  // Random digests for the announced sizes of the groups in use.
  GroupBank& withRandomDigests(uint32_t seed) {
    uint64_t total = 0;
    for (int g = 0; g < groupCount && g < 8; ++g) total += groupSizes[g];
    digests = randomBytes(size_t(total) * digestSize, seed);
    return *this;
  }

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out;
    putLe(out, format, 1);
    putLe(out, dataVersion, 2);
    putLe(out, reserved, 4);
    putLe(out, digestSize, 1);
    putLe(out, groupCount, 1);
    putLe(out, sliceSize, 4);
    for (uint32_t s : groupSizes) putLe(out, s, 4);
    for (uint8_t k : groupHashCounts) putLe(out, k, 1);
    for (uint8_t t : groupTags) putLe(out, t, 1);
    out.insert(out.end(), digests.begin(), digests.end());
    return out;
  }
};

}  // namespace urldb::testing
