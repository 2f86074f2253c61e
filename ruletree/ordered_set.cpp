/*
 * Keeps a red-black tree in order and in balance through links stored in the elements. An
 * insertion descends to a free place, hangs the element there red, and repairAfterInsert climbs
 * from it; remove splices an element out and calls repairAfterRemove only when a black one left
 * its place. Both repairs reshape the tree through the two rotations, which rely on replaceChild
 * to keep parent links and root in step. Apart from clear, nothing here touches count, so callers
 * keep it themselves.
 */
#include "ruletree/ordered_set.h"

namespace urldb::ordered_set {

namespace {

using Element = ::OrderedSetElement;

// A missing child counts as black, so the repairs can ask about null children directly.
bool isRed(const Element* e) { return e != nullptr && e->colour == URLDB_COLOUR_RED; }

// Makes the parent of `from` (or the root) point at `to` instead.
void replaceChild(::OrderedSet* set, Element* from, Element* to) {
  // from keeps its own links, so the caller must still reset or reuse them.
  Element* parent = from->parent;
  if (parent == nullptr) {
    set->root = to;
  } else if (parent->left == from) {
    parent->left = to;
  } else {
    parent->right = to;
  }
  if (to != nullptr) to->parent = parent;
}

// x must have a right child. y's old left subtree holds keys between x and y, so it can move under
// x without breaking the order: with x 10, y 20 and 15 left of y, 20 ends on top, 10 on its left
// and 15 on the right of 10.
void rotateLeft(::OrderedSet* set, Element* x) {
  Element* y = x->right;
  x->right = y->left;
  if (y->left != nullptr) y->left->parent = x;
  // Has to run before x->parent changes, because replaceChild finds the old parent through x.
  replaceChild(set, x, y);
  y->left = x;
  x->parent = y;
}

void rotateRight(::OrderedSet* set, Element* x) {
  Element* y = x->left;
  x->left = y->right;
  if (y->right != nullptr) y->right->parent = x;
  replaceChild(set, x, y);
  y->right = x;
  x->parent = y;
}

// The only breach on entry is a red z under a red parent. Inserting 1, 2, 3 shows the short case:
// 3 lands red under red 2, whose sibling is missing, so 2 turns black, 1 turns red and a left
// rotation at 1 puts 2 on top.
void repairAfterInsert(::OrderedSet* set, Element* z) {
  while (z != set->root && isRed(z->parent)) {
    Element* parent = z->parent;
    Element* g = parent->parent;  // exists: a red parent is never the root
    if (parent == g->left) {
      Element* u = g->right;
      if (isRed(u)) {
        // g hands its black down to both children, so black counts below stay equal, but g is now
        // red and may clash with its own parent two levels up.
        parent->colour = URLDB_COLOUR_BLACK;
        u->colour = URLDB_COLOUR_BLACK;
        g->colour = URLDB_COLOUR_RED;
        z = g;
      } else {
        // An inner z would only change sides in the rotation at g, leaving two reds in a row, so
        // it is first turned into the outer position. The old parent is then the lower of the two,
        // which is why the parent is read again from z below.
        if (z == parent->right) {
          z = parent;
          rotateLeft(set, z);
        }
        z->parent->colour = URLDB_COLOUR_BLACK;
        g->colour = URLDB_COLOUR_RED;
        rotateRight(set, g);
      }
    } else {
      Element* u = g->left;
      if (isRed(u)) {
        parent->colour = URLDB_COLOUR_BLACK;
        u->colour = URLDB_COLOUR_BLACK;
        g->colour = URLDB_COLOUR_RED;
        z = g;
      } else {
        if (z == parent->left) {
          z = parent;
          rotateRight(set, z);
        }
        z->parent->colour = URLDB_COLOUR_BLACK;
        g->colour = URLDB_COLOUR_RED;
        rotateLeft(set, g);
      }
    }
  }
  // The climb may have left the root red; blackening it adds one to every path alike.
  set->root->colour = URLDB_COLOUR_BLACK;
}

// Restores the black heights after a black element left the place now held
// by x (possibly null), whose parent is xParent.
void repairAfterRemove(::OrderedSet* set, Element* x, Element* xParent) {
  // Paths through x are one black short. A red x makes this good by turning black after the loop,
  // and at the root the shortage is common to all paths.
  while (x != set->root && !isRed(x)) {
    if (x == xParent->left) {
      // w cannot be null: its side still has the black that x's side lost.
      Element* w = xParent->right;
      if (isRed(w)) {
        // A red w has black children, and the rotation brings one of them next to x, so the cases
        // below work with a black sibling.
        w->colour = URLDB_COLOUR_BLACK;
        xParent->colour = URLDB_COLOUR_RED;
        rotateLeft(set, xParent);
        w = xParent->right;
      }
      if (!isRed(w->left) && !isRed(w->right)) {
        // Now both sides are one short, so the shortage passes to xParent as a whole.
        w->colour = URLDB_COLOUR_RED;
        x = xParent;
        xParent = x->parent;
      } else {
        // The final rotation needs a red child on the far side of w; when only the near one is
        // red, this turns it into that shape.
        if (!isRed(w->right)) {
          w->left->colour = URLDB_COLOUR_BLACK;
          w->colour = URLDB_COLOUR_RED;
          rotateRight(set, w);
          w = xParent->right;
        }
        // w takes over both place and colour of xParent, so nothing changes for the tree above,
        // while the blackened xParent supplies the black missing on x's side.
        w->colour = xParent->colour;
        xParent->colour = URLDB_COLOUR_BLACK;
        w->right->colour = URLDB_COLOUR_BLACK;
        rotateLeft(set, xParent);
        // Ends the loop, as no path is short any more.
        x = set->root;
      }
    } else {
      Element* w = xParent->left;
      if (isRed(w)) {
        w->colour = URLDB_COLOUR_BLACK;
        xParent->colour = URLDB_COLOUR_RED;
        rotateRight(set, xParent);
        w = xParent->left;
      }
      if (!isRed(w->left) && !isRed(w->right)) {
        w->colour = URLDB_COLOUR_RED;
        x = xParent;
        xParent = x->parent;
      } else {
        if (!isRed(w->left)) {
          w->right->colour = URLDB_COLOUR_BLACK;
          w->colour = URLDB_COLOUR_RED;
          rotateLeft(set, w);
          w = xParent->left;
        }
        w->colour = xParent->colour;
        xParent->colour = URLDB_COLOUR_BLACK;
        w->left->colour = URLDB_COLOUR_BLACK;
        rotateRight(set, xParent);
        x = set->root;
      }
    }
  }
  if (x != nullptr) x->colour = URLDB_COLOUR_BLACK;
}

}  // namespace

// The chosen side of parent must be free, since its link is overwritten.
void linkAndRepair(::OrderedSet* set, Element* element, Element* parent, bool asLeft) {
  if (parent == nullptr) {
    linkAsRoot(set, element);
    return;
  }
  element->left = nullptr;
  element->right = nullptr;
  element->parent = parent;
  (asLeft ? parent->left : parent->right) = element;
  // A red leaf leaves all black counts as they were, so only a red parent can need repair.
  element->colour = URLDB_COLOUR_RED;
  repairAfterInsert(set, element);
}

Element* insert(::OrderedSet* set, Element* element, Comparison compare) {
  return insertWith(set, element, compare);
}

Element* find(const ::OrderedSet* set, const Element* probe, Comparison compare) {
  Element* at = set->root;
  while (at != nullptr) {
    const int32_t c = compare(at, probe);
    if (c == 0) return at;
    // The sign speaks of the probe: at 20, a probe of 15 gives a negative result and goes left.
    at = c < 0 ? at->left : at->right;
  }
  return nullptr;
}

// With two children, the in-order successor y itself is moved into z's place, rather than its key
// copied, so pointers to the other elements stay good.
void remove(::OrderedSet* set, Element* z) {
  Element* x;
  Element* xParent;
  uint8_t lostColour;
  if (z->left == nullptr || z->right == nullptr) {
    x = z->left != nullptr ? z->left : z->right;
    xParent = z->parent;
    lostColour = z->colour;
    replaceChild(set, z, x);
  } else {
    Element* y = z->right;
    while (y->left != nullptr) y = y->left;
    // y will take z's colour, so the colour the tree loses is the one y had in its old place.
    lostColour = y->colour;
    x = y->right;
    if (y->parent == z) {
      // y keeps its right subtree here, so x stays under y and not under z, which is leaving.
      xParent = y;
    } else {
      // Unlink the successor from its own place; its right child takes it.
      xParent = y->parent;
      replaceChild(set, y, x);
      y->right = z->right;
      y->right->parent = y;
    }
    replaceChild(set, z, y);
    y->left = z->left;
    y->left->parent = y;
    y->colour = z->colour;
  }
  z->parent = z->left = z->right = nullptr;
  // x may be null and cannot name its parent, hence the separate xParent. Losing a red element
  // shortens no path.
  if (lostColour == URLDB_COLOUR_BLACK) repairAfterRemove(set, x, xParent);
}

Element* unlinkSmallest(::OrderedSet* set, Element* smallest) {
  // The smallest has no left child: its right subtree takes its place.
  Element* parent = smallest->parent;
  Element* right = smallest->right;
  if (parent == nullptr) {
    set->root = right;
  } else {
    parent->left = right;
  }
  if (right != nullptr) right->parent = parent;
  smallest->parent = smallest->left = smallest->right = nullptr;
  // Without a right subtree the parent is next in order; otherwise it is the leftmost of that
  // subtree.
  if (right == nullptr) return parent;
  while (right->left != nullptr) right = right->left;
  return right;
}

void clear(::OrderedSet* set, Release release) {
  Element* at = set->root;
  while (at != nullptr) {
    if (at->left != nullptr) {
      at = at->left;
    } else if (at->right != nullptr) {
      at = at->right;
    } else {
      // Read before the release, after which at must not be touched. Cutting the parent's link
      // turns the parent into a leaf in time and keeps the walk from descending here again.
      Element* parent = at->parent;
      if (parent != nullptr) {
        if (parent->left == at) {
          parent->left = nullptr;
        } else {
          parent->right = nullptr;
        }
      }
      release(at);
      at = parent;
    }
  }
  set->root = nullptr;
  set->count = 0;
}

Element* first(const ::OrderedSet* set) {
  Element* at = set->root;
  if (at == nullptr) return nullptr;
  while (at->left != nullptr) at = at->left;
  return at;
}

Element* next(const Element* element) {
  if (element->right != nullptr) {
    Element* at = element->right;
    while (at->left != nullptr) at = at->left;
    return at;
  }
  // Climbs until it leaves a left subtree: with 20 over 10 and 30, 10 leads to 20, while 30 climbs
  // past 20 to null.
  const Element* at = element;
  Element* parent = at->parent;
  while (parent != nullptr && parent->right == at) {
    at = parent;
    parent = parent->parent;
  }
  return parent;
}

}  // namespace urldb::ordered_set
