/*
 * Flattens the entry set of a rule node into a list of views, and reads the extra parameters some
 * node types carry. The node's type alone decides which entry or node layout the casts use, so the
 * type tests here must match the real layouts.
 */
#include "client/rule_tree_walk.h"

#include "client/rule_id_list.h"

namespace urldb::client {

bool isHashKeyed(const RuleNode& node) {
  // The range test relies on the positioned hash types having consecutive numbers.
  return node.type == URLDB_NODE_IS_HASH ||
         (node.type >= URLDB_NODE_HAS_HASH_ON_POSITION && node.type <= URLDB_NODE_PART_SUBSTRING);
}

std::vector<EntryView> entriesOf(const RuleNode& node) {
  std::vector<EntryView> out;
  if (node.entries == nullptr) return out;
  const bool hashed = isHashKeyed(node);
  // In-order walk with an explicit stack (entries sets are shallow).
  std::vector<const OrderedSetElement*> stack;
  const OrderedSetElement* e = node.entries->root;
  while (e != nullptr || !stack.empty()) {
    // Go down to the smallest entry not yet visited, stacking the parents on the way.
    while (e != nullptr) {
      stack.push_back(e);
      e = e->left;
    }
    e = stack.back();
    stack.pop_back();
    EntryView v;
    v.hashed = hashed;
    if (hashed) {
      const auto* h = reinterpret_cast<const HashRuleEntry*>(e);
      v.hash = h->hash;
      v.lowercased = h->lowercased;
      v.child = h->child;
      // The ids are copied, but the child stays a pointer into the tree, so a view's child is
      // valid only while the tree is.
      if (h->ids != nullptr) v.ids = idsOf(*h->ids);
    } else {
      const auto* b = reinterpret_cast<const ByteRuleEntry*>(e);
      v.key = b->key;
      v.child = b->child;
      if (b->ids != nullptr) v.ids = idsOf(*b->ids);
    }
    out.push_back(std::move(v));
    // With no right subtree this is null, and the next round pops the nearest waiting parent.
    e = e->right;
  }
  return out;
}

std::vector<int> parametersOf(const RuleNode& node) {
  if (node.type == URLDB_NODE_PART_HAS_LENGTH) {
    return {reinterpret_cast<const PartHasLengthNode&>(node).position};
  }
  if (node.type >= URLDB_NODE_HAS_HASH_ON_POSITION && node.type <= URLDB_NODE_PART_SUBSTRING) {
    const auto& p = reinterpret_cast<const PositionedHashNode&>(node);
    // This type lists its length before its position; the other types in the range list the
    // position first.
    if (node.type == URLDB_NODE_HAS_HASH_ON_POSITION) return {p.length, p.position, p.positionCount};
    return {p.position, p.length, p.positionCount};
  }
  return {};
}

}  // namespace urldb::client
