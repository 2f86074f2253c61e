// Rule trees grown from condition chains: chains that begin with the same
// conditions share their nodes, and each chain's rule id sits on the entry
// of its last condition.
//
// A node has one condition and an entry has one child, so two chains that
// agree up to an entry and then need different conditions below it cannot
// both hang there. They meet a fork instead: a PartPrefix node of length 0
// on a component that the entry's own hit guarantees (the one it tested),
// whose two entries, the exact and the lowercased key of the empty text,
// both hit on every URL that reaches it. Each entry of a fork leads to one
// of the conditions, or to a further fork, so any number of conditions hang
// below one entry in a balanced tree of forks, matched all. Forks change
// nothing a URL matches; they cost two probes each. A step may instead sit
// in the else branch of a node beside it (ConditionStep::inElse), which a
// URL visits only when that node has no hit.
//
// So every chain that starts with one condition goes into one root; only
// chains that start with different conditions need roots of their own.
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
  // (false) when they would need more than kMaxRoots roots.
  bool add(std::span<const ConditionChain> chains, uint32_t id);

  size_t rootCount() const { return roots_.size(); }
  size_t nodeCount() const { return nodeCount_; }
  size_t forkCount() const { return forkCount_; }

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
    bool fork = false;
    std::map<Key, Entry> entries;
    std::unique_ptr<Node> elseNode;
  };

  // Puts chain[i...] into `node`, whose shape is chain[i]'s.
  void place(Node& node, const ConditionChain& chain, size_t i, uint32_t id);
  // Puts chain[j...] below an entry of a node of shape `owner`: into the
  // node of chain[j]'s shape there (or that node's else branch, for a step
  // in one).
  void attach(std::unique_ptr<Node>& slot, const NodeShape& owner, const ConditionChain& chain, size_t j,
              uint32_t id);
  // The node of `shape` below an entry of a node of shape `owner`: the
  // child there, or a node of that shape among the forks there, or a new
  // node beside them.
  Node& nodeBelow(std::unique_ptr<Node>& slot, const NodeShape& owner, const NodeShape& shape);
  Node* findAmongForks(Node& fork, const NodeShape& shape);
  std::unique_ptr<Node> newNode(const NodeShape& shape);
  static size_t leaves(const Node& node);
  static dbtools::NodeRecord recordOf(const Node& node);

  std::vector<std::unique_ptr<Node>> roots_;
  size_t nodeCount_ = 0;
  size_t forkCount_ = 0;
};

}  // namespace urldb::rules
