// Read-only walks over the published rule trees of kind 5: a node's
// entries in ascending key order with their key, ids and child, whatever
// the node's family.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "urldb/abi.h"

namespace urldb::client {

// True for IsHash and the four positioned hash types, whose entries are
// HashRuleEntry; the others hold ByteRuleEntry.
bool isHashKeyed(const RuleNode& node);

struct EntryView {
  bool hashed = false;
  uint64_t hash = 0;       // hashed entries
  uint8_t lowercased = 0;  // hashed entries
  uint8_t key = 0;         // flag and count entries
  const RuleNode* child = nullptr;
  std::vector<uint32_t> ids;  // empty also when the entry has no list
};

// The node's entries in ascending key order (none without an entries set).
std::vector<EntryView> entriesOf(const RuleNode& node);

// The parameters of types 4 to 8, in record order; empty for 1 to 3.
std::vector<int> parametersOf(const RuleNode& node);

}  // namespace urldb::client
