#include "ruletree/level_order.h"

namespace urldb {

const ::OrderedSetElement* levelOrderNext(const ::OrderedSetElement* e, uint32_t* depth) {
  const uint32_t startLevel = *depth;
  uint32_t level = *depth;   // level of e
  uint32_t target = *depth;  // level sought
  do {
    // Climb past every parent whose right subtree is e's or missing.
    while (e->parent != nullptr && (e->parent->right == e || e->parent->right == nullptr)) {
      e = e->parent;
      --level;
    }
    if (e->parent != nullptr) {
      e = e->parent->right;  // the next subtree to the right, same level
      target = *depth;
    } else {
      // Back at the root: the level is exhausted. Start the next one,
      // unless this call already did and found nothing on it.
      if (*depth != startLevel) return nullptr;
      ++*depth;
      target = *depth;
    }
    while (level != target) {
      if (e->left != nullptr) {
        e = e->left;
      } else if (e->right != nullptr) {
        e = e->right;
      } else {
        break;
      }
      ++level;
    }
  } while (level != target);
  return e;
}

}  // namespace urldb
