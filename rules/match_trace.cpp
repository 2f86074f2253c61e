/*
 * Walks the rule trees for one decomposed URL and records each rule id reached, with the
 * conditions that led to it. node() hands a node to the probe for its type; the probe looks up a
 * count, a length, a presence flag or a hash of the URL's text among the node's entries, and
 * hitEntry() records the ids of an entry that hit and goes down into its child. When no entry
 * hits, node() takes the else branch. path_ holds the conditions from the root to the current
 * place, so each push needs its pop after the recursion.
 */
#include "rules/match_trace.h"

#include "client/rule_id_list.h"
#include "hashing/crc64.h"
#include "rules/condition_text.h"
#include "rules/lexer.h"

namespace urldb::rules {

namespace {

struct Step {
  const OrderedSetElement* entry;  // the entry that hit
  std::string text;                // its condition
};

class Tracer {
 public:
  // Both are kept as references, so the URL and the output vector must outlive the tracer.
  Tracer(const client::DecomposedUrl& url, std::vector<TracedHit>& out) : url_(url), out_(out) {}

  // A null node yields nothing, so roots and children are passed in unchecked. More than one entry
  // of a node can hit, and a single hit is enough to shut off the else branch.
  void node(const RuleNode* n) {
    if (n == nullptr) return;
    bool hit = false;
    switch (n->type) {
      case URLDB_NODE_EXISTS: hit = exists(n); break;
      case URLDB_NODE_IS_HASH: hit = isHash(n); break;
      case URLDB_NODE_PART_COUNT_IS: hit = countIs(n); break;
      case URLDB_NODE_PART_HAS_LENGTH: hit = hasLength(n); break;
      case URLDB_NODE_HAS_HASH_ON_POSITION: hit = run(n); break;
      // Prefix, suffix and substring nodes; window() treats a type that is neither of the first
      // two as a substring test.
      default: hit = window(n); break;
    }
    if (!hit && n->elseNode != nullptr) {
      path_.push_back("else of " + testText(n));
      node(n->elseNode);
      path_.pop_back();
    }
  }

 private:
  // The type tells which struct lies behind the pointer, so it is checked before each cast. Fields
  // that a type does not have stay 0.
  static NodeTest testOf(const RuleNode* n) {
    NodeTest t{n->type, n->part, 0, 0, 0};
    if (n->type == URLDB_NODE_PART_HAS_LENGTH) {
      t.position = reinterpret_cast<const PartHasLengthNode*>(n)->position;
    } else if (n->type >= URLDB_NODE_HAS_HASH_ON_POSITION) {
      const auto* p = reinterpret_cast<const PositionedHashNode*>(n);
      t.position = p->position;
      t.length = p->length;
      t.positionCount = p->positionCount;
    }
    return t;
  }

  // The node's test without a key: "path segment 1 starts with 5 bytes".
  static std::string testText(const RuleNode* n) {
    // The key is a placeholder whose words are cut off or replaced below. The cuts look for the
    // wording of conditionText(), so a change to " hash 0x" or " has length " there must be made
    // here too.
    std::string s = conditionText(testOf(n), EntryKeyValue{});
    const size_t hash = s.find(" hash 0x");
    if (hash != std::string::npos) s.resize(hash);
    if (n->type == URLDB_NODE_IS_HASH || n->type == URLDB_NODE_HAS_HASH_ON_POSITION) s += " ...";
    if (n->type == URLDB_NODE_EXISTS) s = partText(n->part) + " is present or absent";
    if (n->type == URLDB_NODE_PART_COUNT_IS) s = partText(n->part) + " has ... " + unitText(n->part, true);
    if (n->type == URLDB_NODE_PART_HAS_LENGTH) {
      // 12 is the length of " has length ", so the cut falls just before the number.
      s.resize(s.find(" has length ") + 12);
      s += "...";
    }
    return s;
  }

  // The entry's ids go out with the chain, then its child is matched.
  void hitEntry(const RuleNode* n, const OrderedSetElement* e, std::string text) {
    // Hash entries and byte entries are different structs, and only the node's type tells which
    // one e points to.
    const bool hashed = n->type == URLDB_NODE_IS_HASH || n->type >= URLDB_NODE_HAS_HASH_ON_POSITION;
    const RuleIdList* ids = hashed ? reinterpret_cast<const HashRuleEntry*>(e)->ids : reinterpret_cast<const ByteRuleEntry*>(e)->ids;
    const RuleNode* child = hashed ? reinterpret_cast<const HashRuleEntry*>(e)->child : reinterpret_cast<const ByteRuleEntry*>(e)->child;
    path_.push_back(std::move(text));
    if (ids != nullptr) {
      for (const RuleIdLink* link = ids->first; link != nullptr; link = link->next) {
        // The path is copied, as path_ goes on changing. The ids of an entry come out before those
        // found below it.
        out_.push_back({client::elementOfLink(link)->id, path_});
      }
    }
    node(child);
    path_.pop_back();
  }

  // The entries are a binary search tree ordered by hash, then by lowercased. When the second test
  // is reached the hash is not smaller, so lowercased decides only between equal hashes.
  static const OrderedSetElement* findHash(const RuleNode* n, uint64_t hash, uint8_t lowercased) {
    const OrderedSetElement* e = n->entries ? n->entries->root : nullptr;
    while (e != nullptr) {
      const auto* h = reinterpret_cast<const HashRuleEntry*>(e);
      if (hash < h->hash || (hash == h->hash && lowercased < h->lowercased)) e = e->left;
      else if (hash > h->hash || lowercased > h->lowercased) e = e->right;
      else return e;
    }
    return nullptr;
  }
  static const OrderedSetElement* findByte(const RuleNode* n, uint8_t key) {
    const OrderedSetElement* e = n->entries ? n->entries->root : nullptr;
    while (e != nullptr) {
      const uint8_t k = reinterpret_cast<const ByteRuleEntry*>(e)->key;
      if (key < k) e = e->left;
      else if (key > k) e = e->right;
      else return e;
    }
    return nullptr;
  }

  // Other parts, such as the username and the fragment, have no components, so tests on components
  // miss there and the else branch is taken.
  const PartComponents* components(uint8_t part) const {
    switch (part) {
      case URLDB_PART_HOSTNAME: return &url_.parts.hostname;
      case URLDB_PART_PATH: return &url_.parts.path;
      case URLDB_PART_PARAMETERS: return &url_.parts.parameters;
      default: return nullptr;
    }
  }
  // An unknown part gives an empty span, which exists() takes as absent.
  TextSpan whole(uint8_t part) const {
    if (part == URLDB_PART_USERNAME) return url_.parts.username;
    if (part == URLDB_PART_FRAGMENT) return url_.parts.fragment;
    const PartComponents* c = components(part);
    return c ? c->whole : TextSpan{0, 0};
  }
  // Positions count from 1 at the front and from -1 at the back: of three components, 3 and -1
  // both give components[2]. 0 selects nothing, and neither does a negative position in a
  // truncated list, whose real end is not known.
  static const ComponentSpan* select(const PartComponents& c, int q) {
    if (q >= 1 && q <= c.componentCount) return &c.components[q - 1];
    if (q <= -1 && -q <= c.componentCount && !c.truncated) return &c.components[c.componentCount + q];
    return nullptr;
  }
  std::string_view bytes(size_t start, size_t size) const { return std::string_view(url_.text).substr(start, size); }
  static std::string keyText(std::string_view text, bool lower) {
    return quotedBytes(text) + (lower ? " ignoring case" : "");
  }

  // Only the leftmost entry, the one with the smallest key, is compared with the flag. A part is
  // present when its span is not empty.
  bool exists(const RuleNode* n) {
    const OrderedSetElement* e = n->entries ? n->entries->root : nullptr;
    if (e == nullptr) return false;
    while (e->left != nullptr) e = e->left;
    const uint8_t flag = whole(n->part).size > 0 ? 1 : 0;
    if (reinterpret_cast<const ByteRuleEntry*>(e)->key != flag) return false;
    hitEntry(n, e, partText(n->part) + (flag ? " is present" : " is absent"));
    return true;
  }

  // Both passes run even if the first one hits, so one text can lead into two children: the exact
  // one first, then the one ignoring case. An empty part hits nothing.
  bool isHash(const RuleNode* n) {
    const TextSpan s = whole(n->part);
    if (s.size == 0) return false;
    bool hit = false;
    const std::string_view text = bytes(s.start, s.size);
    for (uint8_t lower = 0; lower <= 1; ++lower) {
      if (const auto* e = findHash(n, crc64(text.data(), text.size(), lower != 0), lower)) {
        hitEntry(n, e, partText(n->part) + " is " + keyText(text, lower));
        hit = true;
      }
    }
    return hit;
  }

  // The count of a truncated list is not the real one, so it is treated as a miss, as is a part
  // without components.
  bool countIs(const RuleNode* n) {
    const PartComponents* c = components(n->part);
    if (c == nullptr || c->componentCount == 0 || c->truncated) return false;
    const auto* e = findByte(n, c->componentCount);
    if (e == nullptr) return false;
    hitEntry(n, e, conditionText(testOf(n), EntryKeyValue{0, 0, c->componentCount}));
    return true;
  }

  // A component that is missing or empty is a miss, so an entry for length 0 is not reached.
  bool hasLength(const RuleNode* n) {
    const PartComponents* c = components(n->part);
    const NodeTest t = testOf(n);
    const ComponentSpan* s = c ? select(*c, t.position) : nullptr;
    if (s == nullptr || s->size == 0) return false;
    const auto* e = findByte(n, s->size);
    if (e == nullptr) return false;
    hitEntry(n, e, conditionText(t, EntryKeyValue{0, 0, s->size}));
    return true;
  }

  // The words of a hash condition with the text that hit, at the place tried.
  static std::string placedText(const NodeTest& t, int position, std::string_view text, bool lower) {
    // The words must name the place that hit and not the whole range tried, hence the single
    // position.
    NodeTest at = t;
    at.position = int8_t(position);
    at.positionCount = 1;
    std::string s = conditionText(at, EntryKeyValue{});
    const size_t hash = s.find(" hash 0x");
    if (hash != std::string::npos) {
      // "path segment 1 starts with 5 bytes hash 0x..." loses its hash here and "5 bytes" below.
      // What remains, "path segment 1 starts with", takes the quoted text.
      s.resize(hash);
      // A window's key also names its length: "5 bytes", "1 byte".
      if (t.type != URLDB_NODE_HAS_HASH_ON_POSITION)
        for (int word = 0; word < 2; ++word) s.resize(s.rfind(' '));
    }
    return s + " " + keyText(text, lower);
  }

  // Hashes several neighbouring components as one text. Tries stop at the first place where the
  // run no longer fits, since later places lie further out still.
  bool run(const RuleNode* n) {
    const PartComponents* c = components(n->part);
    const NodeTest t = testOf(n);
    if (c == nullptr) return false;
    const int p = t.position, length = t.length, count = c->componentCount;
    bool exact = false, lower = false;
    for (int i = 0; i < t.positionCount; ++i) {
      if (p == 0 || length == 0) break;
      int first;
      if (p >= 1) {
        if (p + i + length - 1 > count) break;
        first = p + i;
      } else {
        if (c->truncated || -p + i + length - 1 > count) break;
        // A negative position names the last component of the run. With four components, position
        // -1 and length 2, i = 0 gives first = 3 (components 3 and 4) and i = 1 gives 2.
        first = count + p - i - length + 2;
      }
      const ComponentSpan& a = c->components[first - 1];
      const ComponentSpan& b = c->components[first + length - 2];
      // From the start of a to the end of b, with whatever stands between them. The sum is taken
      // in eight bits: starts 250 and 260 and a b.size of 5 give 4 + 5 - 250, which wraps to 15.
      const uint8_t size = uint8_t((b.start & 0xFF) + b.size - (a.start & 0xFF));
      if (size == 0) break;
      const std::string_view text = bytes(a.start, size);
      const int at = p >= 1 ? p + i : p - i;
      // Each form of key hits once per node at most: after an exact hit, later places are probed
      // only ignoring case, and the other way round.
      if (!exact) {
        if (const auto* e = findHash(n, crc64(text.data(), text.size(), false), 0)) {
          exact = true;
          hitEntry(n, e, placedText(t, at, text, false));
        }
      }
      if (!lower) {
        if (const auto* e = findHash(n, crc64(text.data(), text.size(), true), 1)) {
          lower = true;
          hitEntry(n, e, placedText(t, at, text, true));
        }
      }
    }
    return exact || lower;
  }

  bool window(const RuleNode* n) {
    const PartComponents* c = components(n->part);
    const NodeTest t = testOf(n);
    if (c == nullptr) return false;
    bool exact = false, lower = false;
    for (int i = 0; i < t.positionCount; ++i) {
      const int q = t.position >= 0 ? t.position + i : t.position - i;
      // NodeTest holds a position in eight signed bits, so places beyond that range are passed
      // over. Unlike run(), a place that fails does not end the search.
      if (q < -128 || q > 127) continue;
      const ComponentSpan* s = select(*c, q);
      if (s == nullptr || s->size < t.length) continue;
      // Where the window can begin: for "abcde" and length 3 a prefix starts at 0, a suffix at 2,
      // and a substring is tried at 0, 1 and 2.
      std::vector<size_t> starts;
      if (t.type == URLDB_NODE_PART_PREFIX) starts = {s->start};
      else if (t.type == URLDB_NODE_PART_SUFFIX) starts = {size_t(s->start + s->size - t.length)};
      else for (size_t k = 0; k + t.length <= s->size; ++k) starts.push_back(s->start + k);
      for (int pass = 0; pass < 2; ++pass) {
        // A reference to the flag of this pass, so a hit ends the pass for the remaining starts
        // and for later places as well.
        bool& done = pass == 0 ? exact : lower;
        for (size_t from : starts) {
          if (done) break;
          const std::string_view text = bytes(from, t.length);
          if (const auto* e = findHash(n, crc64(text.data(), text.size(), pass == 1), uint8_t(pass))) {
            done = true;
            hitEntry(n, e, placedText(t, q, text, pass == 1));
          }
        }
      }
    }
    return exact || lower;
  }

  const client::DecomposedUrl& url_;
  std::vector<TracedHit>& out_;
  std::vector<std::string> path_;
};

}  // namespace

std::vector<TracedHit> traceMatch(const RuleDatabase& database, const client::DecomposedUrl& url) {
  std::vector<TracedHit> out;
  Tracer tracer(url, out);
  // Hits are not merged: an id reached through two entries appears twice, each time with its own
  // chain.
  for (uint32_t i = 0; i < database.rootCount && database.roots != nullptr; ++i) tracer.node(database.roots[i]);
  return out;
}

}  // namespace urldb::rules
