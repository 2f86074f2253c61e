// Helpers of the white-box tests that build large hash-keyed nodes: the
// two hashes of a text, a text in capitals, and a node read from a record
// that must take the whole record.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "hashing/crc64.h"
#include "ruletree/rule_node.h"
#include "ruletree/tree_reader.h"
#include "tests/support/rule_records.h"

namespace urldb::unit {

inline uint64_t exact(const std::string& s) { return urldb::crc64(s.data(), s.size(), false); }
inline uint64_t lower(const std::string& s) { return urldb::crc64(s.data(), s.size(), true); }
inline std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

inline urldb::RuleNode* read(const urldb::testdata::Bytes& record) {
  uint64_t cursor = 0;
  urldb::RuleNode* n = urldb::readNode(record.data(), record.size(), &cursor);
  EXPECT_EQ(cursor, record.size());
  return n;
}

}  // namespace urldb::unit
