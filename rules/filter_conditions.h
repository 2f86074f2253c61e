// A filter pattern as rule-tree conditions: the chain of node tests that a
// URL passes exactly when it matches the pattern, and the tag that carries
// what the trees cannot test (client/verdict.h).
//
// A host is tested whole in one step, as the last labels of the URL's host
// (HasHashOnPosition of as many labels as it has, at -1), so
// "||ads.example.test^" is the one step "ads.example.test" of length 3 and
// shares its node with every other host of three labels. A host anchored
// at the URL's start is tested whole instead (IsHash on the host).
//
// Each node a URL reaches costs it a look-up (at large lists a cache miss),
// so paths take as few steps as test them exactly. The whole segments
// before the one where a pattern stops are one run (HasHashOnPosition of
// as many segments as there are, at 1: the range holds the "/" between
// them) and that last segment is tested by PartPrefix of its length; an
// end anchor tests the whole path at once (IsHash on the path), and so
// does a query in the pattern, followed by the query's whole pieces
// between "&" as one run and the last piece's prefix; a separator at the
// end takes one chain per separator byte after the last segment's prefix,
// and one for the last segment whole in the else branch of that node. A
// run that would
// pass 255 bytes is cut into several. Filters of one host whose shortest
// chains would begin their paths with several node shapes may take the
// first segment as a step of its own instead (ChainForm), so that their
// paths begin with one node rather than meet in forks.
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
  auto operator<=>(const NodeShape&) const = default;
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
  // This step's node is the else branch of the node of shape `elseOf`
  // below the same entry (which the chains of the same filter fill), so
  // that a URL visits it only when that node has no hit. Exact only where
  // no URL could pass both: a whole segment of n bytes beside the
  // prefixes of n + 1 bytes of that segment.
  bool inElse = false;
  NodeShape elseOf;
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

// How a path's whole segments become steps: as few runs as fit (the
// shortest chains), or the first segment as a step of its own and the
// rest as runs (so that the filters of one host begin their paths with
// one node, where the shortest chains would need forks).
enum class ChainForm : uint8_t { shortest, firstSegmentApart };

// The conditions of `pattern`, or false with `reason` set when trees
// cannot test it exactly (an empty or dot segment, too many segments).
bool conditionsOf(const FilterPattern& pattern, FilterConditions& out, SkipReason& reason,
                 ChainForm form = ChainForm::shortest);

}  // namespace urldb::rules
