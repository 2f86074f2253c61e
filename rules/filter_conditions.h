// A filter pattern as rule-tree conditions: the chain of node tests that a
// URL passes exactly when it matches the pattern, and the tag that carries
// what the trees cannot test (client/verdict.h).
//
// A host is tested whole in one step, as the last labels of the URL's host
// (HasHashOnPosition of as many labels as it has, at -1), so
// "||ads.example.test^" is the one step "ads.example.test" of length 3 and
// shares its node with every other host of three labels. A host anchored
// at the URL's start is tested whole instead (IsHash on the host). Path
// segments are tested one at a time from the first (HasHashOnPosition of
// length 1 at 1, 2, ...) and the segment where
// the pattern stops by PartPrefix of its length; an end anchor tests every
// segment whole and the segment count, and a query in the pattern tests
// the whole path, its segment count and the query's pieces between "&" as
// the path's segments. Single components keep every hashed
// range within one component, so no range is ever cut short.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rules/filter_line.h"

namespace urldb::rules {

// The node a step tests in: everything a node record carries but entries.
struct NodeShape {
  uint8_t type = 0;
  uint8_t part = 0;
  int8_t position = 0;
  uint8_t length = 0;
  uint8_t positionCount = 0;
  bool operator==(const NodeShape&) const = default;
};

// Which entries of a hash-keyed node a step may use: the exact-text one
// (lowercased 0), the lowercased one (lowercased 1), or either when the
// step's text has no letter, so that both probes of a matching URL see its
// hash (the forest then takes the lowercased one, which every
// case-insensitive step uses).
enum class KeyCase : uint8_t { exact, lowercase, either };

struct ConditionStep {
  NodeShape shape;
  uint64_t hash = 0;     // hash-keyed shapes
  uint8_t keyByte = 0;   // count-keyed and flag-keyed shapes
  KeyCase keyCase = KeyCase::exact;
  bool operator==(const ConditionStep&) const = default;
};

using ConditionChain = std::vector<ConditionStep>;

struct FilterConditions {
  uint8_t tag = 0;
  // The URL matches when it passes every step of one chain (a separator
  // at the end of the path takes one chain per byte it may stand for).
  std::vector<ConditionChain> chains;
};

// The bytes "^" stands for inside a path segment of a parsed URL.
inline constexpr std::string_view kSegmentSeparatorBytes = "!$&'()*+,:;=@[]^|~";

// The conditions of `pattern`, or false with `reason` set when trees
// cannot test it exactly (an empty or dot segment, too many segments).
bool conditionsOf(const FilterPattern& pattern, FilterConditions& out, SkipReason& reason);

}  // namespace urldb::rules
