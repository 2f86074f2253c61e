// A condition in the rule language's own words, from a node's test and
// one entry's key: what the decompiler writes and `urldb match --explain`
// shows. Keys are written raw ("hash 0x..."), since a CRC-64 does not give
// back its text.
#pragma once

#include <cstdint>
#include <string>

namespace urldb::rules {

struct NodeTest {
  uint8_t type = 0, part = 0;
  int8_t position = 0;
  uint8_t length = 0, positionCount = 0;
};

struct EntryKeyValue {
  uint64_t hash = 0;
  uint8_t lowercased = 0;
  uint8_t keyByte = 0;
};

// "host is hash 0x00000000000004d2", "path has 3 segments",
// "query parameter 1 to 2 contains 6 bytes hash 0x...".
std::string conditionText(const NodeTest& test, const EntryKeyValue& key);

// The part's name ("host", "part 9") and its component word ("label").
std::string partText(uint8_t part);
std::string unitText(uint8_t part, bool plural);

}  // namespace urldb::rules
