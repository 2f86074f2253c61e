// Rule trees grown from condition chains: chains that begin with the same
// conditions share their nodes, and each chain's rule id sits on the entry
// of its last condition.
//
// A node has one condition and an entry has one child node, so two chains
// that agree up to an entry and then need different conditions below it
// cannot share that entry. A hash-keyed step whose text has no capital
// letter may take either of the entry's two keys (exact and lowercased),
// which both probes hit, so such an entry has room for two different
// children; otherwise the chain goes into the next root that has room, and
// a new root is started when none has. The caller matches every root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "dbtools/section_encoders.h"
#include "rules/filter_conditions.h"
#include "rules/rule_section.h"  // kMaxRoots

namespace urldb::rules {

class ConditionForest {
 public:
  ConditionForest();
  ~ConditionForest();
  ConditionForest(const ConditionForest&) = delete;
  ConditionForest& operator=(const ConditionForest&) = delete;

  // Adds every chain with `id` on its last entry: all of them, or none
  // (false) when the roots would exceed kMaxRoots. Every chain must start
  // with a step of one shape, the first chain's.
  bool add(std::span<const ConditionChain> chains, uint32_t id);

  size_t rootCount() const { return roots_.size(); }
  size_t nodeCount() const { return nodeCount_; }

  // The trees as node records, entries in key order (not yet in the order
  // the module writes them back; see dbtools::settleEntryOrder).
  std::vector<dbtools::NodeRecord> records() const;

 private:
  struct Node;
  struct Entry {
    std::vector<uint32_t> ids;
    std::unique_ptr<Node> child;
  };
  struct Key {
    uint64_t primary = 0;
    uint8_t secondary = 0;
    auto operator<=>(const Key&) const = default;
  };
  struct Node {
    NodeShape shape;
    std::map<Key, Entry> entries;
  };

  // Whether `chain` fits into the tree under `node` from step `i` on, and
  // with `commit` also puts it there.
  bool place(Node& node, const ConditionChain& chain, size_t i, uint32_t id, bool commit);
  static dbtools::NodeRecord recordOf(const Node& node);

  std::vector<std::unique_ptr<Node>> roots_;
  size_t nodeCount_ = 0;
};

}  // namespace urldb::rules
