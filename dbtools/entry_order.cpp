/*
 * Predicts the order in which a red-black tree gives back a node's entries, and rearranges the
 * records until that order matches the stored one. Each node's keys are taken in record order,
 * inserted into an IndexTree and read back level by level, which yields a permutation of entry
 * indices. settleEntryOrder applies that permutation and tries again until it is the identity,
 * while entryOrderIsSettled only compares. Nodes are handled independently of one another. The
 * outcome depends on the exact shape of the tree, so a different but equally valid way of
 * balancing would change the stored order.
 */
#include "dbtools/entry_order.h"

#include <stdexcept>

namespace urldb::dbtools {

namespace {

// Marks a missing link, and also the parent of the root.
constexpr size_t kNone = SIZE_MAX;

// A red-black tree over indices into a key array, with the element links of
// the module's ordered set: parent, left, right, colour.
class IndexTree {
 public:
  // The tree refers to the caller's keys without copying them, so they must outlive it.
  explicit IndexTree(std::span<const EntryKey> keys)
      : keys_(keys), parent_(keys.size(), kNone), left_(keys.size(), kNone),
        right_(keys.size(), kNone), red_(keys.size(), false) {}

  // False when an equal key is already linked.
  bool insert(size_t z) {
    if (root_ == kNone) {
      root_ = z;
      red_[z] = false;
      return true;
    }
    size_t at = root_;
    for (;;) {
      // A refused index is never linked, so levelOrder omits it; callers notice duplicates by the
      // shorter result.
      if (keys_[z] == keys_[at]) return false;
      // A reference to the link itself, so that assigning to it below attaches the new element.
      size_t& next = keys_[z] < keys_[at] ? left_[at] : right_[at];
      if (next == kNone) {
        next = z;
        parent_[z] = at;
        red_[z] = true;
        break;
      }
      at = next;
    }
    // The root is black between insertions, so a red parent is not the root and the grandparent g
    // exists.
    while (z != root_ && red_[parent_[z]]) {
      const size_t p = parent_[z];
      const size_t g = parent_[p];
      if (p == left_[g]) {
        const size_t u = right_[g];
        // With a red uncle, recolouring suffices but may move the red-red conflict up to g. With a
        // black or missing uncle, the rotations end the loop.
        if (u != kNone && red_[u]) {
          red_[p] = red_[u] = false;
          red_[g] = true;
          z = g;
        } else {
          if (z == right_[p]) {
            z = p;
            rotateLeft(z);
          }
          // The parent is read again because the inner rotation may have swapped the roles of z
          // and p.
          red_[parent_[z]] = false;
          red_[g] = true;
          rotateRight(g);
        }
      } else {
        const size_t u = left_[g];
        if (u != kNone && red_[u]) {
          red_[p] = red_[u] = false;
          red_[g] = true;
          z = g;
        } else {
          // Inserting 10, 30, 20 comes here: 20 is first rotated above 30, then above 10, giving
          // the level order 20, 10, 30.
          if (z == left_[p]) {
            z = p;
            rotateRight(z);
          }
          red_[parent_[z]] = false;
          red_[g] = true;
          rotateLeft(g);
        }
      }
    }
    // Recolouring may have left the root red.
    red_[root_] = false;
    return true;
  }

  std::vector<size_t> levelOrder() const {
    std::vector<size_t> order;
    if (root_ == kNone) return order;
    order.push_back(root_);
    // The result doubles as the queue: it grows during the loop, so its size must be read afresh
    // each time.
    for (size_t i = 0; i < order.size(); ++i) {
      if (left_[order[i]] != kNone) order.push_back(left_[order[i]]);
      if (right_[order[i]] != kNone) order.push_back(right_[order[i]]);
    }
    return order;
  }

 private:
  // Fixes only the links between y and its new parent; the rotation sets those between x and y
  // afterwards.
  void replaceChild(size_t x, size_t y) {  // y takes x's place under x's parent
    const size_t p = parent_[x];
    parent_[y] = p;
    if (p == kNone) {
      root_ = y;
    } else if (left_[p] == x) {
      left_[p] = y;
    } else {
      right_[p] = y;
    }
  }
  // Needs a right child. That child's left subtree holds keys between the two elements, so it can
  // move under x without disturbing the order.
  void rotateLeft(size_t x) {
    const size_t y = right_[x];
    right_[x] = left_[y];
    if (left_[y] != kNone) parent_[left_[y]] = x;
    replaceChild(x, y);
    left_[y] = x;
    parent_[x] = y;
  }
  void rotateRight(size_t x) {
    const size_t y = left_[x];
    left_[x] = right_[y];
    if (right_[y] != kNone) parent_[right_[y]] = x;
    replaceChild(x, y);
    right_[y] = x;
    parent_[x] = y;
  }

  std::span<const EntryKey> keys_;
  std::vector<size_t> parent_, left_, right_;
  std::vector<bool> red_;
  size_t root_ = kNone;
};

std::vector<EntryKey> keysOf(const NodeRecord& node) {
  std::vector<EntryKey> keys;
  keys.reserve(node.entries.size());
  for (const EntryRecord& e : node.entries) keys.push_back(entryKeyOf(node.type, e));
  return keys;
}

// The visitor runs before the loop over the entries starts, so it may replace the entry vector.
// Children move along with their entries and are visited afterwards.
template <class Node, class Visit>
void forEachNode(Node& node, const Visit& visit) {
  visit(node);
  for (auto& e : node.entries) {
    if (e.child) forEachNode(*e.child, visit);
  }
  if (node.elseNode) forEachNode(*node.elseNode, visit);
}

// The permutation that one read and write apply to `keys`.
std::vector<size_t> roundTrip(std::span<const EntryKey> keys) {
  std::vector<size_t> order = levelOrderAfterInsertion(keys);
  if (order.size() != keys.size()) {
    throw std::invalid_argument("a node holds two entries with equal keys");
  }
  return order;
}

}  // namespace

EntryKey entryKeyOf(uint8_t nodeType, const EntryRecord& entry) {
  if (isHashKeyedType(nodeType)) return {entry.hash, entry.lowercased};
  // Any non-zero byte counts as 1, so entries with bytes 2 and 5 have equal keys.
  if (nodeType == 1) return {entry.keyByte != 0 ? 1u : 0u, 0};  // Exists keeps a flag
  return {entry.keyByte, 0};
}

std::vector<size_t> levelOrderAfterInsertion(std::span<const EntryKey> keys) {
  IndexTree tree(keys);
  for (size_t i = 0; i < keys.size(); ++i) tree.insert(i);
  return tree.levelOrder();
}

// Keys 1, 2, 3 come back as 2, 1, 3; inserting them in that order gives 2, 1, 3 again, so the
// second round stops.
void settleEntryOrder(NodeRecord& root) {
  forEachNode(root, [](NodeRecord& node) {
    // Every order reached is the level order of some insertion, and a node
    // has finitely many; in practice two or three rounds suffice.
    for (int round = 0; round < 64; ++round) {
      const std::vector<EntryKey> keys = keysOf(node);
      const std::vector<size_t> order = roundTrip(keys);
      bool same = true;
      for (size_t i = 0; i < order.size(); ++i) same = same && order[i] == i;
      if (same) return;
      std::vector<EntryRecord> reordered;
      reordered.reserve(order.size());
      // The sizes matched in roundTrip, so each index occurs exactly once and no entry is moved
      // from twice.
      for (size_t i : order) reordered.push_back(std::move(node.entries[i]));
      node.entries = std::move(reordered);
    }
    throw std::invalid_argument("a node's entry order does not settle");
  });
}

bool entryOrderIsSettled(const NodeRecord& root) {
  bool settled = true;
  forEachNode(root, [&](const NodeRecord& node) {
    const std::vector<EntryKey> keys = keysOf(node);
    const std::vector<size_t> order = levelOrderAfterInsertion(keys);
    if (order.size() != keys.size()) {
      // Equal keys make the answer false instead of throwing. The return leaves only this visit,
      // and the walk goes on.
      settled = false;
      return;
    }
    for (size_t i = 0; i < order.size(); ++i) settled = settled && order[i] == i;
  });
  return settled;
}

}  // namespace urldb::dbtools
