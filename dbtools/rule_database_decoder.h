// Reads section-7 bytes back into the encoder's record types, outside the
// module: the statistics command and the tests use it to see what a section
// holds. Every flag byte is kept as read, so encoding the result gives the
// same bytes again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "dbtools/section_encoders.h"

namespace urldb::dbtools {

// Thrown with a one-line message naming what was wrong and at which byte.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads one node record with its nested records from `cursor`, leaving the
// cursor after it. Records nested deeper than `maxDepth` are refused.
NodeRecord decodeNodeRecord(std::span<const uint8_t> bytes, size_t& cursor,
                            int maxDepth = 256);

struct DecodedRuleDatabase {
  uint16_t formatVersion = 0;
  uint16_t dataVersion = 0;
  uint16_t keyCount = 0;
  uint16_t recordCount = 0;
  std::vector<uint64_t> keys;
  std::vector<RuleRecordFields> records;
  uint8_t rootCount = 0;
  std::vector<NodeRecord> roots;
  size_t rootsBegin = 0;  // offset of the first root record
  size_t end = 0;         // offset just after the last root record
};

// Reads the whole section: magic, header, tables and root records.
DecodedRuleDatabase decodeRuleDatabase(std::span<const uint8_t> bytes);

}  // namespace urldb::dbtools
