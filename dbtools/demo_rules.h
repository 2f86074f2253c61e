// The demonstration rules of the default database: a few readable rules
// over reserved names (.test, .example, .invalid), so that a person can
// match a URL against the embedded database and see a hit.
//
// The rules are written in demo_rules.cpp as trees of conditions whose keys
// come from sample URLs, taken apart by the SDK's URL decomposer exactly as
// a caller takes apart the URLs it matches; each rule lists URLs that must
// yield its id and near misses that must not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbtools/section_encoders.h"

namespace urldb::dbtools {

struct DemoRule {
  uint32_t ruleId = 0;
  uint8_t tag = 0;
  std::string summary;
  std::vector<std::string> hits;    // matching all roots yields ruleId
  std::vector<std::string> misses;  // matching all roots does not yield ruleId
};

struct DemoRuleSet {
  std::vector<NodeRecord> roots;  // with computed keys, entries as written
  std::vector<DemoRule> rules;
};

// Builds the demonstration trees. Throws std::invalid_argument naming the
// sample URL when one cannot be decomposed or lacks the part its condition
// reads.
DemoRuleSet demoRuleSet();

// ---- The vocabulary demo_rules.cpp is written in ------------------------

// Where an entry's key comes from: the value its node's condition computes
// for `sampleUrl`, or, for substring conditions, the hash of `text`.
struct DemoKey {
  std::string sampleUrl;
  std::string text;
};
DemoKey keyOf(std::string sampleUrl);
DemoKey substring(std::string text);

struct DemoNode;

struct DemoEntry {
  DemoKey key;
  std::vector<uint32_t> ids;
  Box<DemoNode> child;
};

struct DemoNode {
  uint8_t type = 0;
  uint8_t part = 0;
  int8_t position = 0;
  uint8_t length = 0;
  uint8_t positionCount = 0;
  std::vector<DemoEntry> entries;
  Box<DemoNode> elseNode;
};

// One demonstration tree as a node record, every key computed from its
// sample URL or text. Throws as demoRuleSet does.
NodeRecord demoNodeRecord(const DemoNode& node);

// The rule trees and the rule list, as written in demo_rules.cpp.
std::vector<DemoNode> demoTrees();
std::vector<DemoRule> demoRules();

}  // namespace urldb::dbtools
