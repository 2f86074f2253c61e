// The synthetic bulk of section 7 and its assembly with the demonstration
// rules of resources/demonstration.rules.
//
// The bulk is grown tree by tree from node budgets: each subtree is given
// the number of nodes it must hold and splits the rest among its child and
// else slots, never deeper than twelve nodes. Counts that random growth only
// approaches (entries, entries with a child) are then made exact by local
// moves that keep every node where it is: an else subtree moved under a leaf
// entry of its node or back, a leaf entry added or removed. The section's
// byte size is met exactly by the number of rule ids and, for the last few
// bytes, by turning count nodes into length nodes (one parameter byte each).
#include "dbtools/default_rule_database.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "dbtools/default_database.h"
#include "dbtools/deterministic_random.h"
#include "dbtools/entry_order.h"
#include "rules/demonstration_rules.h"
#include "urldb/abi.h"

namespace urldb::dbtools {

namespace db = default_db;

namespace {

constexpr int kMaxSlotsBelowRoot = 3;
constexpr uint32_t kBulkIdLow = 1000;
constexpr uint32_t kBulkIdHigh = 89999;  // demonstration ids lie above

// Most nodes a subtree whose root is at `depth` can hold when every node
// below the root has at most kMaxSlotsBelowRoot child and else subtrees.
uint64_t capacity(int depth) {
  if (depth > int(db::kRuleMaxDepth)) return 0;
  return 1 + kMaxSlotsBelowRoot * capacity(depth + 1);
}

// Nodes a subtree at `depth` holds comfortably: as many as a binary tree of
// the levels left. Splits keep within it where they can, so budgets reach
// the deepest levels small.
uint64_t comfortableSize(int depth) {
  if (depth > int(db::kRuleMaxDepth)) return 0;
  return (uint64_t(1) << (db::kRuleMaxDepth + 1 - uint32_t(depth))) - 1;
}

struct TreeCounts {
  uint64_t nodes = 0, entries = 0, withChild = 0, elses = 0, ids = 0, bytes = 0;
  uint32_t maxDepth = 0;
  void add(const TreeCounts& o) {
    nodes += o.nodes;
    entries += o.entries;
    withChild += o.withChild;
    elses += o.elses;
    ids += o.ids;
    bytes += o.bytes;
    maxDepth = std::max(maxDepth, o.maxDepth);
  }
};

TreeCounts countTree(const NodeRecord& node, uint32_t depth = 1) {
  TreeCounts c;
  c.nodes = 1;
  c.maxDepth = depth;
  c.entries = node.entries.size();
  for (const EntryRecord& e : node.entries) {
    c.ids += e.ids.size();
    if (e.child) {
      ++c.withChild;
      c.add(countTree(*e.child, depth + 1));
    }
  }
  if (node.elseNode) {
    ++c.elses;
    c.add(countTree(*node.elseNode, depth + 1));
  }
  return c;
}

template <class Visit>
void forEachNode(NodeRecord& node, const Visit& visit) {
  visit(node);
  for (EntryRecord& e : node.entries) {
    if (e.child) forEachNode(*e.child, visit);
  }
  if (node.elseNode) forEachNode(*node.elseNode, visit);
}

// Key range of a count-keyed node: component counts or component lengths.
std::pair<uint8_t, uint8_t> countKeyRange(const NodeRecord& n) {
  if (n.type == URLDB_NODE_PART_HAS_LENGTH) return {1, 48};
  switch (n.part) {
    case URLDB_PART_HOSTNAME: return {2, 7};
    case URLDB_PART_PATH: return {1, 10};
    default: return {1, 8};
  }
}

class BulkGenerator {
 public:
  explicit BulkGenerator(uint64_t seed) : rng_(seed) {}

  NodeRecord root(size_t index, uint32_t budget) {
    // Roots fan out widely over hostnames, with a few over paths and
    // parameters.
    static constexpr uint8_t kRootTypes[] = {
        URLDB_NODE_IS_HASH, URLDB_NODE_HAS_HASH_ON_POSITION, URLDB_NODE_IS_HASH,
        URLDB_NODE_PART_PREFIX, URLDB_NODE_IS_HASH, URLDB_NODE_HAS_HASH_ON_POSITION,
        URLDB_NODE_PART_SUBSTRING, URLDB_NODE_IS_HASH, URLDB_NODE_PART_SUFFIX};
    const uint8_t type = kRootTypes[index % std::size(kRootTypes)];
    NodeRecord n = node(type, /*root=*/true);
    const uint32_t below = budget - 1;
    uint32_t slots = std::min<uint32_t>(below, uint32_t(rng_.between(12, 26)));
    slots = std::max<uint32_t>(slots, uint32_t((below + capacity(2) - 1) / capacity(2)));
    const bool hasElse = slots > 1 && rng_.chance(150);
    const uint32_t leafEntries = uint32_t(rng_.between(0, 4));
    fill(n, 1, below, slots - (hasElse ? 1 : 0), hasElse, leafEntries);
    return n;
  }

 private:
  // A subtree of exactly `budget` nodes whose root lies at `depth`.
  NodeRecord subtree(int depth, uint32_t budget) {
    const uint32_t below = budget - 1;
    uint32_t children = 0, leafEntries = 0;
    bool hasElse = false;
    if (below == 0) {
      leafEntries = rng_.chance(20) ? 2 : 1;
    } else {
      // Branch more where the budget would not fit a chain in the levels
      // left, so that trees use their depth without piling up at the floor.
      const uint32_t levelsLeft = db::kRuleMaxDepth - uint32_t(depth);
      const uint32_t branchPerMille = below > 2 * levelsLeft ? 900 : below > levelsLeft ? 700 : 300;
      if (below == 1 || !rng_.chance(branchPerMille)) {  // a chain: one child or one else
        if (rng_.chance(500)) {
          children = 1;
          leafEntries = rng_.chance(25) ? 1 : 0;
        } else {
          hasElse = true;
          leafEntries = 1;
        }
      } else if (!rng_.chance(40)) {  // a child and an else
        children = 1;
        hasElse = true;
        leafEntries = rng_.chance(15) ? 1 : 0;
      } else {  // several children
        children = 2;
        hasElse = rng_.chance(300);
        leafEntries = rng_.chance(400) ? 1 : 0;
      }
      const uint64_t room = capacity(depth + 1);
      while ((children + (hasElse ? 1 : 0)) * room < below) {
        if (!hasElse) {
          hasElse = true;
        } else {
          ++children;
        }
      }
      while (children + (hasElse ? 1 : 0) > below) {
        if (children > (hasElse ? 0u : 1u)) {
          --children;
        } else {
          hasElse = false;
        }
      }
      if (children == 0 && leafEntries == 0) leafEntries = 1;
    }
    const bool single = children + leafEntries == 1;
    NodeRecord n = node(pickType(single, children + leafEntries), false);
    fill(n, depth, below, children, hasElse, leafEntries);
    return n;
  }

  // Gives `n` its entries and its child and else subtrees holding `below`
  // nodes in all.
  void fill(NodeRecord& n, int depth, uint32_t below, uint32_t children, bool hasElse,
            uint32_t leafEntries) {
    const uint32_t slots = children + (hasElse ? 1 : 0);
    std::vector<uint32_t> sizes(slots, 1);
    if (slots > 0) {
      uint64_t room = comfortableSize(depth + 1);
      if (room * slots < below) room = capacity(depth + 1);
      std::vector<uint32_t> weight(slots);
      uint64_t totalWeight = 0;
      for (uint32_t& w : weight) totalWeight += w = 1 + uint32_t(rng_.below(4));
      for (uint32_t left = below - slots; left > 0;) {
        uint64_t pick = rng_.below(totalWeight);
        size_t s = 0;
        while (pick >= weight[s]) pick -= weight[s++];
        if (sizes[s] < room) {
          ++sizes[s];
          --left;
        }
      }
    }
    std::vector<EntryRecord> entries(children + leafEntries);
    for (uint32_t i = 0; i < children; ++i) entries[i].child = subtree(depth + 1, sizes[i]);
    rng_.shuffle(entries);
    n.entries = std::move(entries);
    giveKeys(n);
    if (hasElse) n.elseNode = subtree(depth + 1, sizes.back());
  }

  uint8_t pickType(bool single, uint32_t entries) {
    struct Weighted {
      uint8_t type;
      uint32_t weight;
    };
    static constexpr Weighted kTypes[] = {
        {URLDB_NODE_IS_HASH, 30},       {URLDB_NODE_HAS_HASH_ON_POSITION, 14},
        {URLDB_NODE_PART_PREFIX, 14},   {URLDB_NODE_PART_SUFFIX, 8},
        {URLDB_NODE_PART_SUBSTRING, 8}, {URLDB_NODE_EXISTS, 12},
        {URLDB_NODE_PART_COUNT_IS, 7},  {URLDB_NODE_PART_HAS_LENGTH, 7}};
    for (;;) {
      uint64_t pick = rng_.below(100);
      size_t i = 0;
      while (pick >= kTypes[i].weight) pick -= kTypes[i++].weight;
      const uint8_t type = kTypes[i].type;
      if (type == URLDB_NODE_EXISTS && !single) continue;
      if (!isHashKeyedType(type) && type != URLDB_NODE_EXISTS && entries > 5) continue;
      return type;
    }
  }

  uint8_t pickPart(std::initializer_list<std::pair<uint8_t, uint32_t>> weighted) {
    uint32_t total = 0;
    for (const auto& [part, w] : weighted) total += w;
    uint64_t pick = rng_.below(total);
    for (const auto& [part, w] : weighted) {
      if (pick < w) return part;
      pick -= w;
    }
    return URLDB_PART_HOSTNAME;
  }

  // A node of `type` on a part where its condition makes sense.
  NodeRecord node(uint8_t type, bool root) {
    constexpr uint8_t H = URLDB_PART_HOSTNAME, P = URLDB_PART_PATH, Q = URLDB_PART_PARAMETERS;
    NodeRecord n;
    n.type = type;
    auto between = [&](int lo, int hi) { return int(rng_.between(lo, hi)); };
    switch (type) {
      case URLDB_NODE_EXISTS:
        n.part = P;
        break;
      case URLDB_NODE_IS_HASH:
        n.part = root ? H
                      : pickPart({{H, 60}, {P, 20}, {Q, 10}, {URLDB_PART_USERNAME, 5},
                                  {URLDB_PART_FRAGMENT, 5}});
        break;
      case URLDB_NODE_PART_COUNT_IS:
        n.part = pickPart({{H, 40}, {P, 40}, {Q, 20}});
        break;
      case URLDB_NODE_PART_HAS_LENGTH: {
        n.part = pickPart({{H, 30}, {P, 50}, {Q, 20}});
        static constexpr int8_t kPositions[] = {1, 1, 2, -1, -1, -2, 3};
        n.position = kPositions[rng_.below(std::size(kPositions))];
        break;
      }
      case URLDB_NODE_HAS_HASH_ON_POSITION:
        n.part = root ? H : pickPart({{H, 70}, {P, 30}});
        if (n.part == H) {
          n.length = rng_.chance(700) ? 2 : 3;
          n.position = rng_.chance(850) ? -1 : -2;
          n.positionCount = uint8_t(between(1, 2));
        } else {
          n.length = uint8_t(between(1, 3));
          n.position = 1;
          n.positionCount = uint8_t(between(1, 3));
        }
        break;
      case URLDB_NODE_PART_PREFIX:
        n.part = root ? P : pickPart({{P, 70}, {Q, 20}, {H, 10}});
        n.position = int8_t(n.part == P ? between(1, 2) : 1);
        n.length = uint8_t(n.part == P ? between(3, 12) : n.part == Q ? between(3, 8) : between(3, 6));
        n.positionCount = uint8_t(n.part == H ? 1 : between(1, 2));
        break;
      case URLDB_NODE_PART_SUFFIX:
        n.part = root ? H : pickPart({{P, 60}, {H, 40}});
        n.position = -1;
        n.length = uint8_t(n.part == P ? between(3, 5) : between(2, 4));
        n.positionCount = 1;
        break;
      case URLDB_NODE_PART_SUBSTRING:
        n.part = root ? Q : pickPart({{P, 50}, {Q, 40}, {H, 10}});
        n.position = int8_t(n.part == P ? between(1, 3) : 1);
        n.length = uint8_t(n.part == H ? between(4, 6) : between(4, 10));
        n.positionCount = uint8_t(n.part == H ? 1 : between(1, 3));
        break;
      default:
        throw std::logic_error("no such node type");
    }
    return n;
  }

 public:
  // Distinct keys for every entry of `n`: random hashes, or counts and
  // lengths from the node's range.
  void giveKeys(NodeRecord& n) {
    if (isHashKeyedType(n.type)) {
      std::unordered_set<uint64_t> used;
      for (EntryRecord& e : n.entries) {
        do e.hash = rng_.next();
        while (!used.insert(e.hash).second);
      }
    } else if (n.type != URLDB_NODE_EXISTS) {
      std::set<uint8_t> used;
      for (EntryRecord& e : n.entries) {
        if (!freshCountKey(n, used, e.keyByte)) throw std::logic_error("count keys exhausted");
      }
    }
  }

  bool freshCountKey(const NodeRecord& n, std::set<uint8_t>& used, uint8_t& key) {
    const auto [lo, hi] = countKeyRange(n);
    if (used.size() >= size_t(hi - lo + 1)) return false;
    do key = uint8_t(rng_.between(lo, hi));
    while (!used.insert(key).second);
    return true;
  }

  DeterministicRandom& rng() { return rng_; }

 private:
  DeterministicRandom rng_;
};

// ---- Exact counts -------------------------------------------------------

std::vector<NodeRecord*> allNodes(std::vector<NodeRecord>& roots) {
  std::vector<NodeRecord*> nodes;
  for (NodeRecord& r : roots) forEachNode(r, [&](NodeRecord& n) { nodes.push_back(&n); });
  return nodes;
}

// Moves else subtrees under leaf entries of their own node (or back) until
// `wanted` entries lead to a child. Depths do not change.
void settleChildCount(std::vector<NodeRecord*>& nodes, DeterministicRandom& rng, uint64_t have,
                      uint64_t wanted) {
  for (uint64_t guard = 0; have != wanted; ++guard) {
    if (guard > 100 * nodes.size()) throw std::logic_error("cannot reach the child count");
    NodeRecord& n = *nodes[rng.below(nodes.size())];
    if (have < wanted && n.elseNode) {
      for (EntryRecord& e : n.entries) {
        if (!e.child) {
          e.child = std::move(n.elseNode);
          n.elseNode.reset();
          ++have;
          break;
        }
      }
    } else if (have > wanted && !n.elseNode) {
      for (EntryRecord& e : n.entries) {
        if (e.child) {
          n.elseNode = std::move(e.child);
          e.child.reset();
          --have;
          break;
        }
      }
    }
  }
}

// Adds or removes leaf entries until the trees hold `wanted` entries.
void settleEntryCount(std::vector<NodeRecord*>& nodes, BulkGenerator& gen, uint64_t have,
                      uint64_t wanted) {
  DeterministicRandom& rng = gen.rng();
  for (uint64_t guard = 0; have != wanted; ++guard) {
    if (guard > 100 * nodes.size()) throw std::logic_error("cannot reach the entry count");
    NodeRecord& n = *nodes[rng.below(nodes.size())];
    if (n.type == URLDB_NODE_EXISTS) continue;
    if (have > wanted) {
      if (n.entries.size() < 2) continue;
      const auto leaf = std::find_if(n.entries.begin(), n.entries.end(),
                                     [](const EntryRecord& e) { return !e.child; });
      if (leaf == n.entries.end()) continue;
      n.entries.erase(leaf);
      --have;
    } else {
      // Rather widen nodes that are already wide, keeping most nodes single.
      if (n.entries.size() < 2 && !rng.chance(150)) continue;
      EntryRecord e;
      if (isHashKeyedType(n.type)) {
        std::unordered_set<uint64_t> used;
        for (const EntryRecord& x : n.entries) used.insert(x.hash);
        do e.hash = rng.next();
        while (used.count(e.hash));
      } else {
        std::set<uint8_t> used;
        for (const EntryRecord& x : n.entries) used.insert(x.keyByte);
        if (n.entries.size() > 4 || !gen.freshCountKey(n, used, e.keyByte)) continue;
      }
      n.entries.push_back(std::move(e));
      ++have;
    }
  }
}

// ---- Rule ids -----------------------------------------------------------

// Gives the entries `totalIds` ids in all, every one of `pool` at least
// once, at most two per entry, every leaf entry at least one.
void assignIds(std::vector<NodeRecord*>& nodes, DeterministicRandom& rng,
               const std::vector<uint32_t>& pool, uint64_t totalIds) {
  std::vector<EntryRecord*> entries;
  uint64_t leaves = 0;
  for (NodeRecord* n : nodes) {
    for (EntryRecord& e : n->entries) {
      entries.push_back(&e);
      leaves += e.child ? 0 : 1;
    }
  }
  if (totalIds < leaves || totalIds > db::kRuleMaxIdsPerEntry * entries.size() ||
      totalIds < pool.size()) {
    throw std::logic_error("the byte target needs " + std::to_string(totalIds) +
                           " rule ids for " + std::to_string(entries.size()) + " entries (" +
                           std::to_string(leaves) + " leaves)");
  }
  // One ticket per id an entry may still take beyond what it must have.
  std::vector<uint32_t> count(entries.size());
  std::vector<uint32_t> tickets;
  for (uint32_t i = 0; i < entries.size(); ++i) {
    count[i] = entries[i]->child ? 0 : 1;
    for (uint32_t t = count[i]; t < db::kRuleMaxIdsPerEntry; ++t) tickets.push_back(i);
  }
  rng.shuffle(tickets);
  for (uint64_t t = 0; t < totalIds - leaves; ++t) ++count[tickets[t]];

  // Every pool id once at a random place, then popular ids more often.
  std::vector<std::pair<uint32_t, uint32_t>> places;  // (entry, index within it)
  for (uint32_t i = 0; i < entries.size(); ++i) {
    entries[i]->ids.assign(count[i], 0);
    for (uint32_t k = 0; k < count[i]; ++k) places.push_back({i, k});
  }
  rng.shuffle(places);
  for (size_t p = 0; p < places.size(); ++p) {
    std::vector<uint32_t>& ids = entries[places[p].first]->ids;
    uint32_t& slot = ids[places[p].second];
    if (p < pool.size()) {
      slot = pool[p];
      continue;
    }
    do slot = pool[rng.below(rng.below(pool.size()) + 1)];
    while (std::count(ids.begin(), ids.end(), slot) > 1);
  }
}

}  // namespace

DefaultRuleDatabase generateDefaultRuleTrees() {
  const rules::DemonstrationRules& demo = rules::demonstrationRules();
  TreeCounts demoCounts;
  for (const NodeRecord& r : demo.roots) demoCounts.add(countTree(r));
  for (const NodeRecord& r : demo.roots) demoCounts.bytes += nodeRecordSize(r);

  const uint32_t bulkRoots = db::kRuleRoots - uint32_t(demo.roots.size());
  const uint64_t bulkNodes = db::kRuleNodes - demoCounts.nodes;
  const uint64_t tableBytes = 17 + 5 * db::kRuleRecords + 1;
  const uint64_t bulkBytes = db::kRuleSectionSize - tableBytes - demoCounts.bytes;

  BulkGenerator gen(db::kSeed ^ 0x7);
  DeterministicRandom& rng = gen.rng();

  // Node budgets per root: a few large trees and many small ones.
  std::vector<uint64_t> weights(bulkRoots);
  uint64_t weightSum = 0;
  for (uint64_t& w : weights) weightSum += w = 4 + rng.below(10) * rng.below(10);
  std::vector<uint32_t> budgets(bulkRoots);
  uint64_t assigned = 0;
  for (uint32_t i = 0; i < bulkRoots; ++i) {
    budgets[i] = uint32_t(std::max<uint64_t>(30, bulkNodes * weights[i] / weightSum));
    assigned += budgets[i];
  }
  budgets[rng.below(bulkRoots)] += uint32_t(bulkNodes - assigned);  // small either way

  std::vector<NodeRecord> roots;
  for (uint32_t i = 0; i < bulkRoots; ++i) roots.push_back(gen.root(i, budgets[i]));

  std::vector<NodeRecord*> nodes = allNodes(roots);
  TreeCounts bulk;
  for (const NodeRecord& r : roots) bulk.add(countTree(r));
  settleChildCount(nodes, rng, bulk.withChild, db::kRuleEntriesWithChild - demoCounts.withChild);
  settleEntryCount(nodes, gen, bulk.entries, db::kRuleEntries - demoCounts.entries);

  // Bytes without ids; the remainder modulo 4 is made up by parameter bytes.
  uint64_t base = 0;
  for (const NodeRecord& r : roots) base += nodeRecordSize(r);
  if (base > bulkBytes) throw std::logic_error("the trees alone exceed the byte target");
  for (uint64_t extra = (bulkBytes - base) % 4; extra > 0;) {
    NodeRecord& n = *nodes[rng.below(nodes.size())];
    if (n.type != URLDB_NODE_PART_COUNT_IS) continue;
    n.type = URLDB_NODE_PART_HAS_LENGTH;
    n.position = rng.chance(500) ? 1 : -1;
    ++base;
    --extra;
  }

  // Rule ids: the bulk's own pool, every one used, plus the demonstration's.
  std::set<uint32_t> demoIds;
  for (const rules::RuleTag& r : demo.tags) demoIds.insert(r.ruleId);
  std::set<uint32_t> poolSet;
  while (poolSet.size() < db::kRuleRecords - demoIds.size()) {
    poolSet.insert(uint32_t(rng.between(kBulkIdLow, kBulkIdHigh)));
  }
  std::vector<uint32_t> pool(poolSet.begin(), poolSet.end());
  rng.shuffle(pool);
  assignIds(nodes, rng, pool, (bulkBytes - base) / 4);

  DefaultRuleDatabase out;
  uint32_t demoTag3 = 0;
  for (const rules::RuleTag& r : demo.tags) {
    out.records.push_back({r.ruleId, r.tag});
    demoTag3 += r.tag == 3 ? 1 : 0;
  }
  for (size_t i = 0; i < pool.size(); ++i) {
    out.records.push_back({pool[i], uint8_t(i < db::kRuleRecordsTag3 - demoTag3 ? 3 : 4)});
  }
  std::sort(out.records.begin(), out.records.end(),
            [](const RuleRecordFields& a, const RuleRecordFields& b) { return a.ruleId < b.ruleId; });

  // The demonstration trees first, where a reader finds them.
  for (const NodeRecord& r : demo.roots) out.roots.push_back(r);
  for (NodeRecord& r : roots) out.roots.push_back(std::move(r));
  for (NodeRecord& r : out.roots) settleEntryOrder(r);

  TreeCounts all;
  for (const NodeRecord& r : out.roots) all.add(countTree(r));
  if (all.nodes != db::kRuleNodes || all.entries != db::kRuleEntries ||
      all.withChild != db::kRuleEntriesWithChild || all.maxDepth > db::kRuleMaxDepth) {
    throw std::logic_error("the rule trees miss their targets: " + std::to_string(all.nodes) +
                           " nodes, " + std::to_string(all.entries) + " entries, " +
                           std::to_string(all.withChild) + " with a child, depth " +
                           std::to_string(all.maxDepth));
  }
  return out;
}

std::vector<uint8_t> generateDefaultRuleDatabase() {
  const DefaultRuleDatabase trees = generateDefaultRuleTrees();
  const RuleDatabaseHeader header{.formatVersion = db::kRuleFormatVersion,
                                  .dataVersion = db::kRuleDataVersion};
  return encodeRuleDatabase(header, {}, trees.records, trees.roots);
}

}  // namespace urldb::dbtools
