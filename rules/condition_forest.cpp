#include "rules/condition_forest.h"

#include "dbtools/section_encoders.h"
#include "urldb/abi.h"

namespace urldb::rules {
namespace {

bool hashKeyed(uint8_t type) { return dbtools::isHashKeyedType(type); }

}  // namespace

ConditionForest::ConditionForest() = default;
ConditionForest::~ConditionForest() = default;

bool ConditionForest::place(Node& node, const ConditionChain& chain, size_t i, uint32_t id, bool commit) {
  const ConditionStep& step = chain[i];
  Key keys[2];
  size_t keyCount = 0;
  if (hashKeyed(step.shape.type)) {
    if (step.keyCase != KeyCase::exact) keys[keyCount++] = {step.hash, 1};
    if (step.keyCase != KeyCase::lowercase) keys[keyCount++] = {step.hash, 0};
  } else {
    uint8_t key = step.keyByte;
    if (step.shape.type == URLDB_NODE_EXISTS) key = key ? 1 : 0;
    keys[keyCount++] = {key, 0};
  }
  // An Exists node consults only its smallest key: it may hold one.
  if (step.shape.type == URLDB_NODE_EXISTS && !node.entries.empty() &&
      !node.entries.contains(keys[0]))
    return false;

  for (size_t k = 0; k < keyCount; ++k) {
    auto found = node.entries.find(keys[k]);
    const bool last = i + 1 == chain.size();
    if (last) {
      if (commit) node.entries[keys[k]].ids.push_back(id);
      return true;
    }
    const NodeShape& next = chain[i + 1].shape;
    if (found == node.entries.end() || !found->second.child) {
      if (commit) {
        Entry& entry = node.entries[keys[k]];
        entry.child = std::make_unique<Node>();
        entry.child->shape = next;
        ++nodeCount_;
        place(*entry.child, chain, i + 1, id, true);
      }
      return true;
    }
    if (found->second.child->shape == next && place(*found->second.child, chain, i + 1, id, false)) {
      if (commit) place(*found->second.child, chain, i + 1, id, true);
      return true;
    }
  }
  return false;
}

bool ConditionForest::add(std::span<const ConditionChain> chains, uint32_t id) {
  // Each chain starts at most one new root; near the limit, refuse rather
  // than risk placing some chains and not others.
  if (roots_.size() + chains.size() > kMaxRoots) {
    for (const ConditionChain& chain : chains) {
      bool fits = false;
      for (auto& root : roots_)
        if (root->shape == chain.front().shape && place(*root, chain, 0, id, false)) {
          fits = true;
          break;
        }
      if (!fits || chains.size() > 1) return false;
    }
  }
  for (const ConditionChain& chain : chains) {
    bool placed = false;
    for (auto& root : roots_)
      if (root->shape == chain.front().shape && place(*root, chain, 0, id, false)) {
        place(*root, chain, 0, id, true);
        placed = true;
        break;
      }
    if (!placed) {
      auto root = std::make_unique<Node>();
      root->shape = chain.front().shape;
      ++nodeCount_;
      place(*root, chain, 0, id, true);
      roots_.push_back(std::move(root));
    }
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
  return record;
}

std::vector<dbtools::NodeRecord> ConditionForest::records() const {
  std::vector<dbtools::NodeRecord> out;
  out.reserve(roots_.size());
  for (const auto& root : roots_) out.push_back(recordOf(*root));
  return out;
}

}  // namespace urldb::rules
