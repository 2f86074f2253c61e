// Matching of the eight conditions against a decomposed URL.
//
// Every condition computes probe keys from one part of the URL, looks each
// key up among the node's entries and, per hit, appends the entry's ids to
// the caller's result and matches the entry's child subtree before the next
// probe. A node none of whose probes hit hands over to its elseNode.
//
// Matching only reads the tree and the parts record, so any number of
// threads may match at once. It allocates nothing but the result's
// elements; an element the host refuses leaves that id out and matching
// goes on. Keys are searched down the set directly (smaller keys to the
// left), the same order the family comparisons of rule_entry.h define.
//
// Speed. A hash no entry has is mostly refused by the node's key summary
// (ruletree/hash_key_filter.h) without a search; a large node is searched
// in its private table (ruletree/hash_index.h) rather than down its tree,
// which finds the same entry. The hash conditions with many attempts hash
// a batch of the ranges they may probe, ask once per hash whether any
// entry has it (most probes miss), and only then replay the probes in
// their defined order, acting on hits; with a few, each range is hashed
// and probed in its turn. A search changes nothing, so this gives exactly
// the hits, in exactly the order, of probing one key after the other. Text
// without capitals has one hash for both variants, and one search answers
// both of its probes.
#include "hashing/crc64.h"
#include "hashing/crc64_inline.h"
#include "hashing/crc64_windows.h"
#include "ruletree/hash_key_filter.h"
#include "ruletree/node_prefetch.h"
#include "ruletree/ordered_set.h"
#include "ruletree/rule_entry.h"
#include "ruletree/rule_id_list.h"
#include "ruletree/rule_node.h"

namespace urldb {

namespace {

// Where in the parts record lies the TextSpan of each part that Exists and
// IsHash test; kNoTextSpan for a part without one.
constexpr uint16_t kNoTextSpan = 0xFFFF;
constexpr uint16_t kTextSpanOffsets[URLDB_PART_FRAGMENT + 1] = {
    kNoTextSpan,
    __builtin_offsetof(::UrlPartsRecord, username),
    __builtin_offsetof(::UrlPartsRecord, hostname.whole),
    __builtin_offsetof(::UrlPartsRecord, path.whole),
    __builtin_offsetof(::UrlPartsRecord, parameters.whole),
    __builtin_offsetof(::UrlPartsRecord, fragment),
};

// The TextSpan Exists and IsHash test; empty (absent) for a part without
// one. (A table rather than a switch: IsHash runs on every root of most
// databases.)
inline ::TextSpan textSpanOf(const ::UrlPartsRecord* parts, uint8_t part) {
  constexpr size_t kParts = sizeof kTextSpanOffsets / sizeof kTextSpanOffsets[0];
  const uint16_t offset = part < kParts ? kTextSpanOffsets[part] : kNoTextSpan;
  if (offset == kNoTextSpan) return ::TextSpan{0, 0};
  return *reinterpret_cast<const ::TextSpan*>(reinterpret_cast<const char*>(parts) + offset);
}

// The components the other six conditions test; null for a part without.
const ::PartComponents* componentsOf(const ::UrlPartsRecord* parts, uint8_t part) {
  switch (part) {
    case URLDB_PART_HOSTNAME: return &parts->hostname;
    case URLDB_PART_PATH: return &parts->path;
    case URLDB_PART_PARAMETERS: return &parts->parameters;
    default: return nullptr;
  }
}

// Component number q: 1.. from the first, -1.. from the last (only while
// the list is complete); anything else selects nothing.
const ::ComponentSpan* select(const ::PartComponents* c, int q) {
  const int count = c->componentCount;
  if (q >= 1 && q <= count) return &c->components[q - 1];
  if (q <= -1 && q >= -count && c->truncated == 0) return &c->components[count + q];
  return nullptr;
}

// The searches test equality first (rarely true, so well predicted) and
// then pick the child without a branch: a descent down random keys would
// otherwise mispredict about every other level.
const ::HashRuleEntry* findHash(const ::OrderedSet* set, uint64_t hash, uint8_t lowercased) {
  const ::OrderedSetElement* e = set->root;
  while (e != nullptr) {
    const ::HashRuleEntry* entry = hashEntryOf(e);
    if (hash == entry->hash && lowercased == entry->lowercased) return entry;
    const bool left = hash < entry->hash || (hash == entry->hash && lowercased < entry->lowercased);
    e = left ? e->left : e->right;
  }
  return nullptr;
}

const ::ByteRuleEntry* findByte(const ::OrderedSet* set, uint8_t key) {
  const ::OrderedSetElement* e = set != nullptr ? set->root : nullptr;
  while (e != nullptr) {
    const ::ByteRuleEntry* entry = byteEntryOf(e);
    if (key < entry->key) e = e->left;
    else if (key > entry->key) e = e->right;
    else return entry;
  }
  return nullptr;
}

// Whether some entry has this hash, whatever its lowercased byte.
bool anyWithHash(const ::OrderedSet* set, uint64_t hash) {
  if (set == nullptr || !mayHoldHashKey(set, hash)) return false;
  const HashIndex& index = hashIndexOf(set);
  if (index.tags != nullptr) return hashInIndex(index, hash);
  const ::OrderedSetElement* e = set->root;
  while (e != nullptr) {
    const uint64_t key = hashEntryOf(e)->hash;
    if (hash == key) return true;
    e = hash < key ? e->left : e->right;
  }
  return false;
}

// What every hit does: the entry's ids in list order, then its child.
// The child's block is fetched while the ids are appended (each an
// allocation by the host), not after.
void takeHit(const ::RuleIdList* ids, const ::RuleNode* child, const char* text,
             const ::UrlPartsRecord* parts, ::RuleIdList* result) {
  if (child != nullptr) prefetchNodeBlock(child);
  if (ids != nullptr) {
    for (const ::RuleIdLink* l = ids->first; l != nullptr; l = l->next)
      (void)appendId(result, elementOfLink(l)->id);  // no memory: the id is left out
  }
  if (child != nullptr) RuleNode::of(child)->match(text, parts, result);
}

// Whether the child behind `gate` may hit for this URL: false only when
// the child's own probes would all miss (its range is absent, or neither
// hash of the range may be a key of it); for a child of one key, true just
// when it hits. Computes the child's range as its
// match does (positionRange, select below) and hashes it; the URL's text
// and spans are in cache, the child's block mostly is not.
bool gateLetsThrough(const HashIndexGate& gate, const char* text, const ::UrlPartsRecord* parts);

// takeHit for an entry found in a node's table: a leaf kept whole in its
// slot gives its one id, an interior entry kept as its child walks on (a
// gated child only when its gate lets the URL through).
// (Inlined always: a call would take the hit's address, and the stack guard
// that costs would sit on every probe of a table.)
[[gnu::always_inline]] inline void takeIndexHit(const HashIndexHit& hit, const char* text,
                                                const ::UrlPartsRecord* parts, ::RuleIdList* result) {
  if (hit.entry != nullptr) {
    takeHit(hit.entry->ids, hit.entry->child, text, parts, result);
  } else if (hit.child != nullptr) {
    if (hit.gate != nullptr && !hashIndexGatesWithdrawn()) {
      if (!gateLetsThrough(*hit.gate, text, parts)) return;
      if ((hit.gate->kind & kGateFolded) != 0) {
        (void)appendId(result, hit.gate->id);  // no memory: the id is left out
        return;
      }
      if ((hit.gate->kind & kGateSkipsChild) != 0) {
        // In integers: the grandchild is a block of its own, which no
        // pointer arithmetic on the child's may reach.
        const auto* next = reinterpret_cast<const ::RuleNode*>(reinterpret_cast<uint64_t>(hit.child) +
                                                              uint64_t(int64_t(int32_t(hit.gate->id)) * 8));
        prefetchNodeBlock(next);
        return RuleNode::of(next)->match(text, parts, result);
      }
      prefetchNodeBlock(hit.child);
      // A child of one key that the gate lets through hits that key: its
      // match would take just that entry's hit (it has no else node).
      if ((hit.gate->kind & kGateFormBits) != kGateSummary) {
        const ::HashRuleEntry* only = hashEntryOf(RuleNode::of(hit.child)->entries->root);
        return takeHit(only->ids, only->child, text, parts, result);
      }
    }
    RuleNode::of(hit.child)->match(text, parts, result);
  } else {
    (void)appendId(result, hit.id);  // no memory: the id is left out
  }
}

bool probeHash(const RuleNode& node, uint64_t hash, uint8_t lowercased, const char* text,
               const ::UrlPartsRecord* parts, ::RuleIdList* result) {
  const ::OrderedSet* set = node.entries;
  if (set == nullptr || !mayHoldHashKey(set, hash)) return false;
  const HashIndex& index = hashIndexOf(set);
  if (index.tags != nullptr) {
    const HashIndexHit hit = findInHashIndex(index, hash, lowercased);
    if (!hit.found) return false;
    takeIndexHit(hit, text, parts, result);
    return true;
  }
  const ::HashRuleEntry* entry = findHash(set, hash, lowercased);
  if (entry == nullptr) return false;
  takeHit(entry->ids, entry->child, text, parts, result);
  return true;
}

bool probeByte(const RuleNode& node, uint8_t key, const char* text, const ::UrlPartsRecord* parts,
               ::RuleIdList* result) {
  const ::ByteRuleEntry* entry = findByte(node.entries, key);
  if (entry == nullptr) return false;
  takeHit(entry->ids, entry->child, text, parts, result);
  return true;
}

void matchElse(const RuleNode& node, const char* text, const ::UrlPartsRecord* parts,
               ::RuleIdList* result) {
  if (node.elseNode != nullptr) node.elseNode->match(text, parts, result);
}

// What probeBothCases found: a bit per probe that hit.
constexpr uint32_t kExactHit = 1, kLowerHit = 2;

// A batch of ranges one node may probe, in probe order, with both hashes
// of each and whether an entry with each hash exists. Batches are small so
// that the recursion into child subtrees (as deep as the tree) keeps a
// small stack.
struct ProbeList {
  static constexpr uint32_t kMax = 16;
  uint64_t exact[kMax];
  uint64_t lower[kMax];
  bool exactPresent[kMax];
  bool lowerPresent[kMax];
  uint32_t count = 0;
  bool anyUpper = false;

  bool full() const { return count == kMax; }
  void clear() {
    count = 0;
    anyUpper = false;
  }
  // `mayHaveUpper`: false only when the bytes hold no capital.
  void add(const char* bytes, uint32_t size, bool mayHaveUpper) {
    const Crc64WithCase hashed = crc64WithCase(bytes, size);
    exact[count] = hashed.hash;
    const bool upper = hashed.hasUppercase && mayHaveUpper;
    lower[count] = upper ? crc64(bytes, size, true) : exact[count];
    anyUpper = anyUpper || upper;
    ++count;
  }
  void searchExact(const ::OrderedSet* set) {
    for (uint32_t i = 0; i < count; ++i) exactPresent[i] = anyWithHash(set, exact[i]);
  }
  void searchLower(const ::OrderedSet* set) {
    for (uint32_t i = 0; i < count; ++i) lowerPresent[i] = anyWithHash(set, lower[i]);
  }
  void searchBoth(const ::OrderedSet* set) {
    searchExact(set);
    if (anyUpper) {
      searchLower(set);
    } else {
      for (uint32_t i = 0; i < count; ++i) lowerPresent[i] = exactPresent[i];
    }
  }
};

// The exact and the lowercase probes, each kind skipped once it has hit
// (the two kinds are pursued independently across attempts).
struct HashProbes {
  bool exactHit = false;
  bool lowerHit = false;
  bool any() const { return exactHit || lowerHit; }

  bool exactProbe(const RuleNode& node, const ProbeList& list, uint32_t i, const char* text,
                  const ::UrlPartsRecord* parts, ::RuleIdList* result) {
    if (!exactHit && list.exactPresent[i]) exactHit = probeHash(node, list.exact[i], 0, text, parts, result);
    return exactHit;
  }
  bool lowerProbe(const RuleNode& node, const ProbeList& list, uint32_t i, const char* text,
                  const ::UrlPartsRecord* parts, ::RuleIdList* result) {
    if (!lowerHit && list.lowerPresent[i]) lowerHit = probeHash(node, list.lower[i], 1, text, parts, result);
    return lowerHit;
  }
  // A batch's ranges in order, each its exact probe then its lowercase
  // one; the list is left empty for the next batch.
  [[gnu::always_inline]] void replay(const RuleNode& node, ProbeList& list, const char* text,
                                     const ::UrlPartsRecord* parts, ::RuleIdList* result) {
    list.searchBoth(node.entries);
    for (uint32_t i = 0; i < list.count; ++i) {
      exactProbe(node, list, i, text, parts, result);
      lowerProbe(node, list, i, text, parts, result);
    }
    list.clear();
  }
};

// One range of a node with a few attempts, probed in its turn: its exact
// key unless an exact probe has hit, then its lowercase key unless a
// lowercase probe has hit. The same hits in the same order as a batch's
// replay gives (a search changes nothing). A range without capitals has
// one hash for both keys: one search says whether either can hit.
uint32_t probeBothCases(const RuleNode& node, uint64_t hash, const char* text, const ::UrlPartsRecord* parts,
                        ::RuleIdList* result);

void probeRangeInTurn(const RuleNode& node, HashProbes& probes, const char* bytes, uint32_t size,
                      const char* text, const ::UrlPartsRecord* parts, ::RuleIdList* result) {
  const Crc64WithCase hashed = crc64WithCase(bytes, size);
  if (hashed.hasUppercase) {
    if (!probes.exactHit) probes.exactHit = probeHash(node, hashed.hash, 0, text, parts, result);
    if (!probes.lowerHit) probes.lowerHit = probeHash(node, crc64(bytes, size, true), 1, text, parts, result);
    return;
  }
  if (node.entries == nullptr || !mayHoldHashKey(node.entries, hashed.hash)) return;
  if (probes.exactHit) {
    probes.lowerHit = probeHash(node, hashed.hash, 1, text, parts, result);
  } else if (probes.lowerHit) {
    probes.exactHit = probeHash(node, hashed.hash, 0, text, parts, result);
  } else {
    const uint32_t hits = probeBothCases(node, hashed.hash, text, parts, result);
    probes.exactHit = (hits & kExactHit) != 0;
    probes.lowerHit = (hits & kLowerHit) != 0;
  }
}

// Nodes with up to this many attempts probe each range in its turn; more
// go through the batch.
constexpr int kMaxAttemptsInTurn = 4;

// Both probes of a hash that is its own lowercase variant (a text without
// capitals): one search finds the entry of each lowercased byte, then the
// exact entry's hit is taken before the lowercase one's, as two probes one
// after the other take them (a search changes nothing). kExactHit and
// kLowerHit for the probes that hit.
uint32_t probeBothCases(const RuleNode& node, uint64_t hash, const char* text, const ::UrlPartsRecord* parts,
                        ::RuleIdList* result) {
  const ::OrderedSet* set = node.entries;
  if (set == nullptr || !mayHoldHashKey(set, hash)) return 0;
  const HashIndex& index = hashIndexOf(set);
  if (index.tags != nullptr) {
    // Two named hits, not an array: nothing in this frame needs a stack guard.
    HashIndexHit exactHit{false, nullptr, 0, nullptr, nullptr}, lowerHit{false, nullptr, 0, nullptr, nullptr};
    const bool wide = index.wide;
    probeHashIndex(index, hash, [&](uint8_t t, const HashIndexSlot* slot) {
      uint8_t lowercased;
      const HashIndexHit hit = hashIndexHitOf(t, slot, wide, &lowercased);
      if (lowercased == 0) exactHit = hit;
      else if (lowercased == 1) lowerHit = hit;
      return exactHit.found && lowerHit.found;
    });
    if (exactHit.found) takeIndexHit(exactHit, text, parts, result);
    if (lowerHit.found) takeIndexHit(lowerHit, text, parts, result);
    return (exactHit.found ? kExactHit : 0) | (lowerHit.found ? kLowerHit : 0);
  }
  // The search for (hash, 0). The key right after it, where (hash, 1)
  // would be, is the leftmost of the found element's right subtree, or else
  // the last element the search went left from (also when (hash, 0) is
  // missing).
  const ::HashRuleEntry* exact = nullptr;
  const ::OrderedSetElement* after = nullptr;
  const ::OrderedSetElement* e = set->root;
  while (e != nullptr) {
    const ::HashRuleEntry* entry = hashEntryOf(e);
    if (hash == entry->hash && entry->lowercased == 0) {
      exact = entry;
      break;
    }
    const bool left = hash < entry->hash || (hash == entry->hash && 0 < entry->lowercased);
    if (left) after = e;
    e = left ? e->left : e->right;
  }
  if (exact != nullptr && e->right != nullptr) {
    after = e->right;
    while (after->left != nullptr) after = after->left;
  }
  const ::HashRuleEntry* lower = after != nullptr ? hashEntryOf(after) : nullptr;
  if (lower != nullptr && (lower->hash != hash || lower->lowercased != 1)) lower = nullptr;
  // Both found (a fork always finds both): the second child's block is
  // fetched before the first child's walk, which it would otherwise wait
  // for.
  if (exact != nullptr && lower != nullptr && lower->child != nullptr) prefetchNodeBlock(lower->child);
  if (exact != nullptr) takeHit(exact->ids, exact->child, text, parts, result);
  if (lower != nullptr) takeHit(lower->ids, lower->child, text, parts, result);
  return (exact != nullptr ? kExactHit : 0) | (lower != nullptr ? kLowerHit : 0);
}

// probeHashedRange for a range with capitals: two hashes, two searches.
[[gnu::noinline]] bool probeCasedRange(const RuleNode& node, uint64_t exact, const char* bytes, uint32_t size,
                                       const char* text, const ::UrlPartsRecord* parts, ::RuleIdList* result) {
  const uint64_t lower = crc64(bytes, size, true);
  const bool exactHit = probeHash(node, exact, 0, text, parts, result);
  const bool lowerHit = probeHash(node, lower, 1, text, parts, result);
  return exactHit || lowerHit;
}

// A node that probes one range only (IsHash, and a positioned node of
// positionCount 1, what importers build most), given the range's hash: its
// exact probe, then its lowercase one, without the batch. The same hits in
// the same order as the batch gives for one range: a search changes
// nothing, and probeHash finds what anyWithHash would. True on a hit.
// (Inlined always: most ranges have no capitals and are refused by the
// key summary, which then costs no call.)
[[gnu::always_inline]] inline bool probeHashedRange(const RuleNode& node, Crc64WithCase hashed, const char* bytes,
                                                    uint32_t size, const char* text, const ::UrlPartsRecord* parts,
                                                    ::RuleIdList* result) {
  if (hashed.hasUppercase) return probeCasedRange(node, hashed.hash, bytes, size, text, parts, result);
  if (node.entries == nullptr || !mayHoldHashKey(node.entries, hashed.hash)) return false;
  return probeBothCases(node, hashed.hash, text, parts, result) != 0;
}

bool probeOneRange(const RuleNode& node, const char* bytes, uint32_t size, const char* text,
                   const ::UrlPartsRecord* parts, ::RuleIdList* result) {
  return probeHashedRange(node, crc64WithCase(bytes, size), bytes, size, text, parts, result);
}

// Attempt i of a HasHashOnPosition with position p (not 0) and length l
// (not 0): the range over l components from component p + i (counted from
// the end when p is negative, then i steps towards the front). False when
// the components do not reach (or a negative p meets a truncated list) or
// the range is empty, where the attempts end.
inline bool positionRange(const ::PartComponents* c, int p, int l, int i, uint32_t* start,
                          uint8_t* size) {
  const int count = c->componentCount;
  int firstIndex, lastIndex;  // 0-based, first <= last
  if (p >= 1) {
    if (p + i + l - 1 > count) return false;
    firstIndex = p + i - 1;
    lastIndex = firstIndex + l - 1;
  } else {
    if (c->truncated != 0 || -p + i + l - 1 > count) return false;
    lastIndex = count + p - i;
    firstIndex = lastIndex - (l - 1);
  }
  const ::ComponentSpan& first = c->components[firstIndex];
  const ::ComponentSpan& last = c->components[lastIndex];
  // The range's length lives in 8 bits: a longer range wraps.
  *size = uint8_t(uint8_t(last.start) + last.size - uint8_t(first.start));
  *start = first.start;
  return *size != 0;
}

// The one range a gated child probes: an IsHash's span, the first attempt
// of a HasHashOnPosition, the window of a PartPrefix or PartSuffix with
// positionCount 1 (what their matches compute). False when there is none.
bool gatedRange(const HashIndexGate& gate, const char* text, const ::UrlPartsRecord* parts, const char** bytes,
                uint32_t* size) {
  if ((gate.kind & kGateTypeBits) == URLDB_NODE_IS_HASH) {
    const ::TextSpan span = textSpanOf(parts, gate.part);
    *bytes = text + span.start;
    *size = span.size;
    return span.size != 0;
  }
  const ::PartComponents* c = componentsOf(parts, gate.part);
  if (c == nullptr) return false;
  if ((gate.kind & kGateTypeBits) == URLDB_NODE_HAS_HASH_ON_POSITION) {
    uint32_t start = 0;
    uint8_t bytesInRange = 0;
    if (gate.position == 0 || gate.length == 0 ||
        !positionRange(c, gate.position, gate.length, 0, &start, &bytesInRange))
      return false;
    *bytes = text + start;
    *size = bytesInRange;
    return true;
  }
  const ::ComponentSpan* s = select(c, gate.position);
  if (s == nullptr || s->size < gate.length) return false;
  *bytes = text + ((gate.kind & kGateTypeBits) == URLDB_NODE_PART_PREFIX ? s->start : s->start + s->size - gate.length);
  *size = gate.length;
  return true;
}

bool gateLetsThrough(const HashIndexGate& gate, const char* text, const ::UrlPartsRecord* parts) {
  const char* bytes = nullptr;
  uint32_t size = 0;
  if (!gatedRange(gate, text, parts, &bytes, &size)) return false;
  const Crc64WithCase hashed = crc64WithCase(bytes, size);
  // A range without capitals is its own lowercase variant.
  const uint8_t form = gate.kind & kGateFormBits;
  if (form == kGateExactKey) return hashed.hash == gate.keys;
  if (form == kGateLowerKey) return (hashed.hasUppercase ? crc64(bytes, size, true) : hashed.hash) == gate.keys;
  if ((gate.keys & hashIndexGateBit(hashed.hash)) != 0) return true;
  return hashed.hasUppercase && (gate.keys & hashIndexGateBit(crc64(bytes, size, true))) != 0;
}

enum class Window { Prefix, Suffix, Substring };

// The component attempt i of a PartPrefix, PartSuffix or PartSubstring
// node tests, when it makes a probe at all.
const ::ComponentSpan* windowComponent(const PositionedHashKeyedNode& node, const ::PartComponents* c, int i) {
  const int p = node.position;
  const int q = p >= 0 ? p + i : p - i;
  if (q < -128 || q > 127) return nullptr;
  const ::ComponentSpan* s = select(c, q);
  return s != nullptr && s->size >= node.length ? s : nullptr;
}

// PartPrefix and PartSuffix: one window per attempt, probed in order,
// exact before lowercase; a few attempts each in its turn, more searched
// together in batches first. Several attempts (positionCount above 1), out
// of line: this frame stays off the path of the single-range nodes most
// trees hold.
[[gnu::noinline]] void matchEdgeBatch(const PositionedHashKeyedNode& node, Window window, const ::PartComponents* c,
                                      const char* text, const ::UrlPartsRecord* parts, ::RuleIdList* result) {
  HashProbes probes;
  if (c != nullptr) {
    auto rangeStart = [&](const ::ComponentSpan* s) {
      return window == Window::Prefix ? s->start : s->start + s->size - node.length;
    };
    if (node.positionCount <= kMaxAttemptsInTurn) {
      for (int i = 0; i < node.positionCount && !(probes.exactHit && probes.lowerHit); ++i) {
        const ::ComponentSpan* s = windowComponent(node, c, i);
        if (s != nullptr) probeRangeInTurn(node, probes, text + rangeStart(s), node.length, text, parts, result);
      }
    } else {
      ProbeList list;
      for (int i = 0; i < node.positionCount; ++i) {
        const ::ComponentSpan* s = windowComponent(node, c, i);
        if (s == nullptr) continue;
        list.add(text + rangeStart(s), node.length, true);
        if (list.full()) probes.replay(node, list, text, parts, result);
      }
      probes.replay(node, list, text, parts, result);
    }
  }
  if (!probes.any()) matchElse(node, text, parts, result);
}

void matchEdgeWindows(const PositionedHashKeyedNode& node, Window window, const char* text,
                      const ::UrlPartsRecord* parts, ::RuleIdList* result) {
  const ::PartComponents* c = componentsOf(parts, node.part);
  if (node.positionCount != 1) return matchEdgeBatch(node, window, c, text, parts, result);
  const ::ComponentSpan* s = c != nullptr ? windowComponent(node, c, 0) : nullptr;
  const uint32_t start = s == nullptr ? 0 : window == Window::Prefix ? s->start : s->start + s->size - node.length;
  if (s == nullptr || !probeOneRange(node, text + start, node.length, text, parts, result))
    matchElse(node, text, parts, result);
}

// PartSubstring: per attempt, every window for the exact key until one
// hits, then every window for the lowercase key until one hits. The
// windows' hashes roll (hashing/crc64_windows.h). For a component without
// capitals both keys of a window share its hash, so the exact pass notes
// which windows' hashes occur at all (one bit each) and the lowercase pass
// probes only those, and is skipped when none does.
void matchSubstrings(const PositionedHashKeyedNode& node, const char* text, const ::UrlPartsRecord* parts,
                     ::RuleIdList* result) {
  HashProbes probes;
  const ::PartComponents* c = componentsOf(parts, node.part);
  // Without entries no probe hits. With them, a window's hash the summary
  // refuses is refused here, without the call that searches.
  const ::OrderedSet* const set = node.entries;
  if (c != nullptr && set != nullptr) {
    const uint32_t length = node.length;
    Crc64Windows rolled(length);
    for (int i = 0; i < node.positionCount && !(probes.exactHit && probes.lowerHit); ++i) {
      const ::ComponentSpan* s = windowComponent(node, c, i);
      if (s == nullptr) continue;
      const char* bytes = text + s->start;
      const bool upper = hasAsciiUppercase(bytes, s->size);
      uint64_t occurs[4] = {0, 0, 0, 0};  // window k's hash is some entry's
      uint64_t searched = 0;  // windows whose bit is known
      if (!probes.exactHit) {
        searched = rolled.visit(bytes, s->size, false, [&](uint64_t k, uint64_t h) {
          if (!mayHoldHashKey(set, h) || !anyWithHash(set, h)) return false;
          occurs[k >> 6] |= 1ull << (k & 63);
          probes.exactHit = probeHash(node, h, 0, text, parts, result);
          return probes.exactHit;
        });
      }
      if (probes.lowerHit) continue;
      const uint64_t windows = uint64_t(s->size) - length + 1;  // at most 256
      if (!upper && searched == windows && (occurs[0] | occurs[1] | occurs[2] | occurs[3]) == 0) continue;
      rolled.visit(bytes, s->size, upper, [&](uint64_t k, uint64_t h) {
        const bool known = !upper && k < searched;
        if (known && !(occurs[k >> 6] >> (k & 63) & 1)) return false;
        if (known || (mayHoldHashKey(set, h) && anyWithHash(set, h))) probes.lowerHit = probeHash(node, h, 1, text, parts, result);
        return probes.lowerHit;
      });
    }
  }
  if (!probes.any()) matchElse(node, text, parts, result);
}

}  // namespace

void RuleNode::match(const char*, const ::UrlPartsRecord*, ::RuleIdList*) const {}

void Exists::match(const char* text, const ::UrlPartsRecord* parts, ::RuleIdList* result) const {
  const uint8_t flag = textSpanOf(parts, part).size > 0 ? 1 : 0;
  // Only the smallest key is consulted, so {0, 1} never hits.
  const ::OrderedSetElement* smallest = entries != nullptr ? ordered_set::first(entries) : nullptr;
  if (smallest != nullptr && byteEntryOf(smallest)->key == flag) {
    const ::ByteRuleEntry* entry = byteEntryOf(smallest);
    takeHit(entry->ids, entry->child, text, parts, result);
    return;
  }
  matchElse(*this, text, parts, result);
}

namespace {

// IsHash given its range's hash (hasUppercase: whether the range holds a
// capital): its probes, and the else node when none hits. Out of line, as
// the path for other hashes below, so that the refusing path saves no
// registers and ends in a jump.
[[gnu::noinline]] void probeIsHash(const IsHash& node, uint64_t hash, bool hasUppercase, const char* text,
                                   const ::UrlPartsRecord* parts, ::RuleIdList* result) {
  const ::TextSpan span = textSpanOf(parts, node.part);
  if (!probeHashedRange(node, Crc64WithCase{hash, hasUppercase}, text + span.start, span.size, text, parts, result))
    matchElse(node, text, parts, result);
}

// IsHash over a range not hashed in place.
[[gnu::noinline]] void matchIsHashByCall(const IsHash& node, const char* bytes, uint32_t size, const char* text,
                                         const ::UrlPartsRecord* parts, ::RuleIdList* result) {
  const Crc64WithCase hashed = crc64WithCase(bytes, size);
  if (hashed.hasUppercase || (node.entries != nullptr && mayHoldHashKey(node.entries, hashed.hash)))
    return probeIsHash(node, hashed.hash, hashed.hasUppercase, text, parts, result);
  matchElse(node, text, parts, result);
}

// Most IsHash nodes refuse the hash of a range without capitals by their
// key summary alone (both probes share that hash): that path does no more
// than hash and test one bit before handing over to the else node, and
// with carry-less products (`clmul`, what haveClmul says) hashes a range of
// 4 to 32 bytes, most hosts, in place.
#if URLDB_CRC64_CLMUL
__attribute__((target("pclmul")))
#endif
void matchIsHash(const IsHash& node, const char* text, const ::UrlPartsRecord* parts, ::RuleIdList* result,
                 [[maybe_unused]] bool clmul) {
  const ::TextSpan span = textSpanOf(parts, node.part);
  if (span.size == 0) return matchElse(node, text, parts, result);
  const char* bytes = text + span.start;
#if URLDB_CRC64_CLMUL
  if (clmul && span.size >= 4 && span.size <= 32) {
    const Crc64WithCase hashed = crc64_detail::crc64ClmulWithCase(reinterpret_cast<const uint8_t*>(bytes), span.size);
    if (hashed.hasUppercase || (node.entries != nullptr && mayHoldHashKey(node.entries, hashed.hash)))
      return probeIsHash(node, hashed.hash, hashed.hasUppercase, text, parts, result);
    return matchElse(node, text, parts, result);
  }
#endif
  matchIsHashByCall(node, bytes, span.size, text, parts, result);
}

}  // namespace

void IsHash::match(const char* text, const ::UrlPartsRecord* parts, ::RuleIdList* result) const {
#if URLDB_CRC64_CLMUL
  // Not yet known (before the first hash), the hash by call asks.
  matchIsHash(*this, text, parts, result, __atomic_load_n(&crc64_detail::clmulState, __ATOMIC_RELAXED) == 2);
#else
  matchIsHash(*this, text, parts, result, false);
#endif
}

void PartCountIs::match(const char* text, const ::UrlPartsRecord* parts, ::RuleIdList* result) const {
  const ::PartComponents* c = componentsOf(parts, part);
  if (c == nullptr || c->componentCount == 0 || c->truncated != 0 ||
      !probeByte(*this, c->componentCount, text, parts, result))
    matchElse(*this, text, parts, result);
}

void PartHasLength::match(const char* text, const ::UrlPartsRecord* parts, ::RuleIdList* result) const {
  const ::PartComponents* c = componentsOf(parts, part);
  const ::ComponentSpan* s = c != nullptr ? select(c, position) : nullptr;
  if (s == nullptr || s->size == 0 || !probeByte(*this, s->size, text, parts, result))
    matchElse(*this, text, parts, result);
}

namespace {

// HasHashOnPosition with several attempts, out of line as matchEdgeBatch.
[[gnu::noinline]] void matchPositionBatch(const HasHashOnPosition& node, const ::PartComponents* c,
                                          const char* text, const ::UrlPartsRecord* parts, ::RuleIdList* result) {
  HashProbes probes;
  if (c != nullptr && node.position != 0 && node.length != 0) {
    if (node.positionCount <= kMaxAttemptsInTurn) {
      for (int i = 0; i < node.positionCount && !(probes.exactHit && probes.lowerHit); ++i) {
        uint32_t start = 0;
        uint8_t size = 0;
        if (!positionRange(c, node.position, node.length, i, &start, &size)) break;
        probeRangeInTurn(node, probes, text + start, size, text, parts, result);
      }
    } else {
      ProbeList list;
      for (int i = 0; i < node.positionCount; ++i) {
        uint32_t start = 0;
        uint8_t size = 0;
        if (!positionRange(c, node.position, node.length, i, &start, &size)) break;
        list.add(text + start, size, true);
        if (list.full()) probes.replay(node, list, text, parts, result);
      }
      probes.replay(node, list, text, parts, result);
    }
  }
  if (!probes.any()) matchElse(node, text, parts, result);
}

}  // namespace

void HasHashOnPosition::match(const char* text, const ::UrlPartsRecord* parts,
                              ::RuleIdList* result) const {
  const ::PartComponents* c = componentsOf(parts, part);
  if (positionCount != 1) return matchPositionBatch(*this, c, text, parts, result);
  // The batch for i = 0 alone.
  uint32_t start = 0;
  uint8_t size = 0;
  const bool any = c != nullptr && position != 0 && length != 0 &&
                   positionRange(c, position, length, 0, &start, &size) &&
                   probeOneRange(*this, text + start, size, text, parts, result);
  if (!any) matchElse(*this, text, parts, result);
}

void PartPrefix::match(const char* text, const ::UrlPartsRecord* parts, ::RuleIdList* result) const {
  matchEdgeWindows(*this, Window::Prefix, text, parts, result);
}

void PartSuffix::match(const char* text, const ::UrlPartsRecord* parts, ::RuleIdList* result) const {
  matchEdgeWindows(*this, Window::Suffix, text, parts, result);
}

void PartSubstring::match(const char* text, const ::UrlPartsRecord* parts,
                          ::RuleIdList* result) const {
  matchSubstrings(*this, text, parts, result);
}

}  // namespace urldb
