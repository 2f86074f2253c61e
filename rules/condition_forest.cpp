#include "rules/condition_forest.h"

#include "dbtools/section_encoders.h"
#include "urldb/abi.h"

namespace urldb::rules {
namespace {

bool hashKeyed(uint8_t type) { return dbtools::isHashKeyedType(type); }

// The hash of no bytes (crc64 of nothing): the key of both fork entries.
constexpr uint64_t kEmptyHash = 0xFFFFFFFFFFFFFFFFull;

// The fork below an entry of a node of shape `owner`: PartPrefix of length
// 0 on a component that the owner's hit guarantees to exist (the one it
// tested; the first one after a count, which is at least 1).
NodeShape forkShapeBelow(const NodeShape& owner) {
  int8_t position = owner.position;
  if (owner.type == URLDB_NODE_PART_COUNT_IS || owner.type == URLDB_NODE_EXISTS ||
      owner.type == URLDB_NODE_IS_HASH || position == 0)
    position = 1;
  return {URLDB_NODE_PART_PREFIX, owner.part, position, 0, 1};
}

}  // namespace

ConditionForest::ConditionForest() = default;
ConditionForest::~ConditionForest() = default;

std::unique_ptr<ConditionForest::Node> ConditionForest::newNode(const NodeShape& shape) {
  auto node = std::make_unique<Node>();
  node->shape = shape;
  ++nodeCount_;
  return node;
}

size_t ConditionForest::leaves(const Node& node) {
  if (!node.fork) return 1;
  size_t n = 0;
  for (const auto& [key, entry] : node.entries)
    if (entry.child) n += leaves(*entry.child);
  return n;
}

ConditionForest::Node* ConditionForest::findAmongForks(Node& fork, const NodeShape& shape) {
  for (auto& [key, entry] : fork.entries) {
    if (!entry.child) continue;
    if (entry.child->fork) {
      if (Node* found = findAmongForks(*entry.child, shape)) return found;
    } else if (entry.child->shape == shape) {
      return entry.child.get();
    }
  }
  return nullptr;
}

void ConditionForest::attach(std::unique_ptr<Node>& slot, const NodeShape& owner, const ConditionChain& chain,
                             size_t j, uint32_t id) {
  const ConditionStep& step = chain[j];
  if (!step.inElse) {
    place(nodeBelow(slot, owner, step.shape), chain, j, id);
    return;
  }
  Node& beside = nodeBelow(slot, owner, step.elseOf);
  if (!beside.elseNode) beside.elseNode = newNode(step.shape);
  place(*beside.elseNode, chain, j, id);
}

ConditionForest::Node& ConditionForest::nodeBelow(std::unique_ptr<Node>& slot, const NodeShape& owner,
                                                  const NodeShape& shape) {
  if (!slot) {
    slot = newNode(shape);
    return *slot;
  }
  if (!slot->fork && slot->shape == shape) return *slot;
  if (slot->fork) {
    if (Node* same = findAmongForks(*slot, shape)) return *same;
    // A new condition beside the others: into the lighter side of the
    // forks, so that they stay a balanced tree.
    Node* fork = slot.get();
    for (;;) {
      Entry& exact = fork->entries[{kEmptyHash, 0}];
      Entry& lower = fork->entries[{kEmptyHash, 1}];
      if (!exact.child || !lower.child) return nodeBelow(!lower.child ? lower.child : exact.child, fork->shape, shape);
      Entry& lighter = leaves(*exact.child) < leaves(*lower.child) ? exact : lower;
      if (!lighter.child->fork) return nodeBelow(lighter.child, fork->shape, shape);  // turns that leaf into a fork
      fork = lighter.child.get();
    }
  }
  // A different condition is there: both go below a new fork.
  std::unique_ptr<Node> fork = newNode(forkShapeBelow(owner));
  fork->fork = true;
  ++forkCount_;
  fork->entries[{kEmptyHash, 1}].child = std::move(slot);
  std::unique_ptr<Node>& other = fork->entries[{kEmptyHash, 0}].child;
  other = newNode(shape);
  Node& made = *other;
  slot = std::move(fork);
  return made;
}

void ConditionForest::place(Node& node, const ConditionChain& chain, size_t i, uint32_t id) {
  const ConditionStep& step = chain[i];
  Key key;
  if (hashKeyed(step.shape.type)) {
    // Either key serves a text without capitals; the lowercased one always
    // does, so both cases of such a step share one entry.
    key = {step.hash, uint8_t(step.keyCase == KeyCase::exact ? 0 : 1)};
  } else {
    key = {step.shape.type == URLDB_NODE_EXISTS ? uint64_t(step.keyByte != 0) : step.keyByte, 0};
  }
  Entry& entry = node.entries[key];
  if (i + 1 == chain.size()) {
    entry.ids.push_back(id);
    return;
  }
  attach(entry.child, node.shape, chain, i + 1, id);
}

bool ConditionForest::add(std::span<const ConditionChain> chains, uint32_t id) {
  size_t newRoots = 0;
  for (size_t c = 0; c < chains.size(); ++c) {
    bool found = false;
    for (const auto& root : roots_) found = found || root->shape == chains[c].front().shape;
    for (size_t d = 0; d < c && !found; ++d) found = chains[d].front().shape == chains[c].front().shape;
    if (!found) ++newRoots;
  }
  if (roots_.size() + newRoots > kMaxRoots) return false;
  for (const ConditionChain& chain : chains) {
    Node* home = nullptr;
    for (auto& root : roots_)
      if (root->shape == chain.front().shape) home = root.get();
    if (home == nullptr) {
      roots_.push_back(newNode(chain.front().shape));
      home = roots_.back().get();
    }
    place(*home, chain, 0, id);
  }
  return true;
}

dbtools::NodeRecord ConditionForest::recordOf(const Node& node) {
  dbtools::NodeRecord record;
  record.type = node.shape.type;
  record.part = node.shape.part;
  record.position = node.shape.position;
  record.length = node.shape.length;
  record.positionCount = node.shape.positionCount;
  record.entries.reserve(node.entries.size());
  for (const auto& [key, entry] : node.entries) {
    dbtools::EntryRecord out;
    out.ids = entry.ids;
    if (hashKeyed(node.shape.type)) {
      out.hash = key.primary;
      out.lowercased = key.secondary;
    } else {
      out.keyByte = uint8_t(key.primary);
    }
    if (entry.child) out.child = recordOf(*entry.child);
    record.entries.push_back(std::move(out));
  }
  if (node.elseNode) record.elseNode = recordOf(*node.elseNode);
  return record;
}

std::vector<dbtools::NodeRecord> ConditionForest::records() const {
  std::vector<dbtools::NodeRecord> out;
  out.reserve(roots_.size());
  for (const auto& root : roots_) out.push_back(recordOf(*root));
  return out;
}

}  // namespace urldb::rules
