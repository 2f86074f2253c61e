// Digest-list (sections 4, 5) and grouped-bank (section 6) fixtures for the
// filter tests: header fields with a well-formed default, and digests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "dbtools/section_encoders.h"

namespace urldb::testing {

inline std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes) b = uint8_t(random());
  return bytes;
}

struct DigestList {
  dbtools::DigestListHeader header{.dataVersion = 8426, .filterBytes = 64, .digestCount = 0};
  std::vector<uint8_t> digests;  // as many bytes as wanted, whatever the count says

  DigestList& withRandomDigests(uint32_t count, uint32_t seed) {
    header.digestCount = count;
    digests = randomBytes(size_t(count) * header.digestSize, seed);
    return *this;
  }
  std::vector<uint8_t> bytes() const { return dbtools::encodeDigestList(header, digests); }
};

struct GroupBank {
  dbtools::GroupFilterHeaderFields header{
      .dataVersion = 8426, .reserved = 0x3A03126F, .groupCount = 1, .sliceSize = 64};
  std::vector<uint8_t> digests;

  // Random digests for the announced sizes of the groups in use.
  GroupBank& withRandomDigests(uint32_t seed) {
    uint64_t total = 0;
    for (int g = 0; g < header.groupCount && g < 8; ++g) total += header.groupSizes[g];
    digests = randomBytes(size_t(total) * header.digestSize, seed);
    return *this;
  }
  std::vector<uint8_t> bytes() const { return dbtools::encodeGroupFilter(header, digests); }
};

}  // namespace urldb::testing
