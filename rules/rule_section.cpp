/*
 * Builds the bytes of a rule section from rule trees, rule tags and a key table. Tags are first
 * reduced to sorted records, one per rule or, when those are too many, one per run of equal tags.
 * Each tree is then cleaned, put into a good starting order and settled in place, and the tables,
 * a tree count and the trees are written one after another. Input that cannot be stored is refused
 * with RuleSectionError, and the limits are checked before the costly work on the trees.
 */
#include "rules/rule_section.h"

#include <algorithm>
#include <string>

#include "dbtools/entry_order.h"
#include "urldb/abi.h"
#include "urldb/tag_ranges.h"

namespace urldb::rules {

namespace {

// Root is level 1; the module refuses records nested deeper than this.
constexpr int kMaxLevels = 256;

// Clears the fields that a node's type does not use, so that leftover values in them do not reach
// the later steps. It also checks type and depth for the whole tree, which the functions run after
// it rely on.
void normalise(dbtools::NodeRecord& node, int level) {
  // Tested before anything else, so the recursion itself stops at level 257 however deep the tree
  // is.
  if (level > kMaxLevels) {
    throw RuleSectionError("a rule tree is nested deeper than " + std::to_string(kMaxLevels) +
                           " conditions, which the module does not read");
  }
  if (node.type < 1 || node.type > 8) {
    throw RuleSectionError("a node has type " + std::to_string(node.type) + ", not 1 to 8");
  }
  node.hasParams.reset();
  node.entryCount.reset();
  node.hasElse.reset();
  if (dbtools::parameterByteCount(node.type) == 0) {
    node.position = 0;
    node.length = 0;
    node.positionCount = 0;
  } else if (node.type == URLDB_NODE_PART_HAS_LENGTH) {
    // This type keeps its position; the other two parameters are cleared.
    node.length = 0;
    node.positionCount = 0;
  }
  const bool hashed = dbtools::isHashKeyedType(node.type);
  for (dbtools::EntryRecord& e : node.entries) {
    e.leafFlag.reset();
    // An entry is keyed either by its hash or by its key byte, and the other one is zeroed.
    if (hashed) {
      e.keyByte = 0;
    } else {
      e.hash = 0;
      e.lowercased = 0;
      // Any nonzero key byte means the same here, so 7 becomes 1.
      if (node.type == URLDB_NODE_EXISTS) e.keyByte = e.keyByte != 0 ? 1 : 0;
    }
    if (e.child) normalise(*e.child, level + 1);
  }
  // An else node counts as a level of its own, just like a child: a chain of 256 nodes linked by
  // else passes, one more is refused.
  if (node.elseNode) normalise(*node.elseNode, level + 1);
}

// True when `keys` is the level order of some binary search tree: each key
// fills, in breadth-first order, the first open child place whose bounds
// hold it. A node's entries as the module writes them always are.
bool isLevelOrder(const std::vector<dbtools::EntryKey>& keys) {
  struct Place {
    const dbtools::EntryKey* low;  // none: unbounded
    const dbtools::EntryKey* high;
  };
  if (keys.empty()) return true;
  // Keys 4, 2, 6, 1 pass: 2 takes the place below 4, 6 the one above 4, and 1 the one below 2.
  // Keys 4, 6, 2 fail: 6 skips the place below 4, and no later place can hold 2.
  std::vector<Place> places;  // a queue: places[next...] are open
  places.reserve(2 * keys.size() + 1);
  places.push_back({nullptr, &keys[0]});
  places.push_back({&keys[0], nullptr});
  size_t next = 0;
  for (size_t i = 1; i < keys.size(); ++i) {
    const dbtools::EntryKey& k = keys[i];
    while (true) {
      // A skipped place is never returned to, because breadth-first order has moved past it.
      // `next` therefore only grows, and the whole test takes linear time. Equal keys fail as
      // well, since both bounds are strict.
      if (next == places.size()) return false;
      const Place p = places[next++];
      if ((p.low == nullptr || *p.low < k) && (p.high == nullptr || k < *p.high)) {
        places.push_back({p.low, &k});
        places.push_back({&k, p.high});
        break;
      }
    }
  }
  return true;
}

// Entries in no level order (fresh rules, in the order they were written)
// start from the level order of the balanced search tree over their sorted
// keys (the median first), which insertion rebuilds as it stands, so one
// fast round confirms it, where a million entries inserted in random order
// would take slow rounds. Entries already in a level order (read back from
// a section) keep their order, so a settled section comes back as it was.
constexpr size_t kSortFrom = 64;

// Indices into sorted keys in the level order of their balanced tree.
std::vector<size_t> balancedLevelOrder(size_t n) {
  std::vector<size_t> out;
  out.reserve(n);
  std::vector<std::pair<size_t, size_t>> ranges{{0, n}};
  ranges.reserve(2 * n + 1);
  for (size_t i = 0; i < ranges.size(); ++i) {
    // Copied, not referenced, because the loop appends to the vector it is reading from.
    const auto [low, high] = ranges[i];
    if (low >= high) continue;
    const size_t middle = low + (high - low) / 2;
    // For n = 5 the ranges 0-5, 0-2, 3-5, 0-1 and 3-4 give 2, 1, 4, 0, 3.
    out.push_back(middle);
    ranges.push_back({low, middle});
    ranges.push_back({middle + 1, high});
  }
  return out;
}

void sortUnorderedEntries(dbtools::NodeRecord& node) {
  // Shorter lists stay in the order given, but their subtrees are still visited below.
  if (node.entries.size() >= kSortFrom) {
    std::vector<dbtools::EntryKey> keys;
    keys.reserve(node.entries.size());
    for (const auto& e : node.entries) keys.push_back(dbtools::entryKeyOf(node.type, e));
    if (!isLevelOrder(keys)) {
      std::vector<size_t> order(keys.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      // `order` maps a key's rank to its entry's index: keys 30, 10, 20 give 1, 2, 0. With the
      // balanced ranks 1, 0, 2 the entries would come out as 20, 10, 30.
      std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
      std::vector<dbtools::EntryRecord> balanced;
      balanced.reserve(order.size());
      // Each rank occurs once, so no entry is moved from twice.
      for (size_t rank : balancedLevelOrder(order.size())) balanced.push_back(std::move(node.entries[order[rank]]));
      node.entries = std::move(balanced);
    }
  }
  for (auto& e : node.entries)
    if (e.child) sortUnorderedEntries(*e.child);
  if (node.elseNode) sortUnorderedEntries(*node.elseNode);
}

}  // namespace

TagRecords tagRecords(std::span<const RuleTag> rules) {
  std::vector<RuleTag> sorted(rules.begin(), rules.end());
  // Sorting by id brings the tags of one rule together, so comparing with the last kept entry is
  // enough to find repeats and conflicts. A pair given twice is kept once.
  std::sort(sorted.begin(), sorted.end(), [](const RuleTag& a, const RuleTag& b) {
    return a.ruleId != b.ruleId ? a.ruleId < b.ruleId : a.tag < b.tag;
  });
  std::vector<RuleTag> distinct;
  distinct.reserve(sorted.size());
  for (const RuleTag& r : sorted) {
    if (!distinct.empty() && distinct.back().ruleId == r.ruleId) {
      if (distinct.back().tag != r.tag) {
        throw RuleSectionError("rule " + std::to_string(r.ruleId) + " has two tags, " +
                               std::to_string(distinct.back().tag) + " and " +
                               std::to_string(r.tag));
      }
      continue;
    }
    distinct.push_back(r);
  }
  TagRecords out;
  if (distinct.size() <= kMaxRecords) {
    out.records.reserve(distinct.size());
    for (const RuleTag& r : distinct) out.records.push_back({r.ruleId, r.tag});
    return out;
  }
  out.ranges = true;
  // A record holds the first id of a run. Rules 1, 2 and 7 with tag 5 and rule 8 with tag 6 give
  // (1, 5) and (8, 6); the gap between 2 and 7 starts no new range.
  for (const RuleTag& r : distinct) {
    if (out.records.empty() || out.records.back().tag != r.tag) out.records.push_back({r.ruleId, r.tag});
  }
  if (out.records.size() > kMaxRecords) {
    throw RuleSectionError(std::to_string(distinct.size()) + " rules need " +
                           std::to_string(out.records.size()) +
                           " tag ranges, more than the 65535 records a section holds: group the ids "
                           "by tag (number the rules of one tag consecutively)");
  }
  return out;
}

void settleTree(dbtools::NodeRecord& root) {
  // Must come first: it bounds the depth for the unchecked recursion in sortUnorderedEntries, and
  // makes sure that entry keys are taken from valid types and cleaned fields.
  normalise(root, 1);
  sortUnorderedEntries(root);
  try {
    dbtools::settleEntryOrder(root);
  } catch (const std::invalid_argument& e) {
    throw RuleSectionError(e.what());
  }
}

dbtools::Bytes buildRuleSection(std::vector<dbtools::NodeRecord> roots,
                                std::span<const RuleTag> rules, const RuleSectionHeader& header) {
  return buildRuleSection(std::move(roots), tagRecords(rules), header);
}

dbtools::Bytes buildRuleSection(std::vector<dbtools::NodeRecord> roots, const TagRecords& tags,
                                const RuleSectionHeader& header) {
  if (header.formatVersion != 1 && header.formatVersion != 2) {
    throw RuleSectionError("format version " + std::to_string(header.formatVersion) +
                           ": the loader reads only versions 1 and 2");
  }
  if (roots.size() > kMaxRoots) {
    throw RuleSectionError(std::to_string(roots.size()) + " rule trees, more than the " +
                           std::to_string(kMaxRoots) + " a section holds");
  }
  std::vector<uint64_t> keys = header.keys;
  // Checked before the marker is added, as removing duplicates would hide one passed in by the
  // caller. The marker is thus in the table exactly when tags.ranges is set.
  if (std::find(keys.begin(), keys.end(), uint64_t(URLDB_TAG_RANGES_KEY)) != keys.end()) {
    throw RuleSectionError("the key table may not hold the tag-range marker; the builder adds it "
                           "itself when it writes tag ranges");
  }
  if (tags.ranges) keys.push_back(URLDB_TAG_RANGES_KEY);
  std::sort(keys.begin(), keys.end());
  // The limit applies to distinct keys, marker included: 65535 distinct keys from the caller fit
  // with plain records but not with ranges.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (keys.size() > kMaxKeys) {
    throw RuleSectionError(std::to_string(keys.size()) + " keys, more than the 65535 a section holds");
  }
  if (!roots.empty() && tags.records.empty()) {
    throw RuleSectionError("rule trees without a single tagged rule: a section with no rule "
                           "records loads no trees, so give at least one rule a tag");
  }
  // Settling changes the trees, so it has to precede measuring and writing them.
  for (dbtools::NodeRecord& root : roots) settleTree(root);
  const dbtools::RuleDatabaseHeader h{.formatVersion = header.formatVersion,
                                      .dataVersion = header.dataVersion};
  dbtools::Bytes out = dbtools::encodeRuleDatabaseTables(h, keys, tags.records);
  // The extra byte is the tree count.
  size_t size = out.size() + 1;
  for (const auto& root : roots) size += dbtools::nodeRecordSize(root);
  out.reserve(size);
  // The count is a single byte, so kMaxRoots must not be raised above 255.
  out.push_back(uint8_t(roots.size()));
  for (const auto& root : roots) dbtools::appendNodeRecord(root, out);
  return out;
}

}  // namespace urldb::rules
