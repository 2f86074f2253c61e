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
#include "hashing/crc64.h"
#include "ruletree/rule_entry.h"
#include "ruletree/rule_id_list.h"
#include "ruletree/ordered_set.h"
#include "ruletree/rule_node.h"

namespace urldb {

namespace {

// The TextSpan Exists and IsHash test; null for a part without one.
const ::TextSpan* textSpanOf(const ::UrlPartsRecord* parts, uint8_t part) {
  switch (part) {
    case URLDB_PART_USERNAME: return &parts->username;
    case URLDB_PART_HOSTNAME: return &parts->hostname.whole;
    case URLDB_PART_PATH: return &parts->path.whole;
    case URLDB_PART_PARAMETERS: return &parts->parameters.whole;
    case URLDB_PART_FRAGMENT: return &parts->fragment;
    default: return nullptr;
  }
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

const ::HashRuleEntry* findHash(const ::OrderedSet* set, uint64_t hash, uint8_t lowercased) {
  const ::OrderedSetElement* e = set != nullptr ? set->root : nullptr;
  while (e != nullptr) {
    const ::HashRuleEntry* entry = hashEntryOf(e);
    if (hash < entry->hash || (hash == entry->hash && lowercased < entry->lowercased)) e = e->left;
    else if (hash > entry->hash || lowercased > entry->lowercased) e = e->right;
    else return entry;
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

// What every hit does: the entry's ids in list order, then its child.
void takeHit(const ::RuleIdList* ids, const ::RuleNode* child, const char* text,
             const ::UrlPartsRecord* parts, ::RuleIdList* result) {
  if (ids != nullptr) {
    for (const ::RuleIdLink* l = ids->first; l != nullptr; l = l->next)
      (void)appendId(result, elementOfLink(l)->id);  // no memory: the id is left out
  }
  if (child != nullptr) RuleNode::of(child)->match(text, parts, result);
}

bool probeHash(const RuleNode& node, uint64_t hash, uint8_t lowercased, const char* text,
               const ::UrlPartsRecord* parts, ::RuleIdList* result) {
  const ::HashRuleEntry* entry = findHash(node.entries, hash, lowercased);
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

// The exact and the lowercase probe of one byte range, each skipped once it
// has hit (the two kinds are pursued independently across attempts).
struct HashProbes {
  bool exactHit = false;
  bool lowerHit = false;
  bool any() const { return exactHit || lowerHit; }
};

enum class Window { Prefix, Suffix, Substring };

// PartPrefix, PartSuffix and PartSubstring differ only in their windows.
void matchWindows(const PositionedHashKeyedNode& node, Window window, const char* text,
                  const ::UrlPartsRecord* parts, ::RuleIdList* result) {
  HashProbes probes;
  const ::PartComponents* c = componentsOf(parts, node.part);
  if (c != nullptr) {
    const int p = node.position;
    const unsigned length = node.length;
    for (int i = 0; i < node.positionCount; ++i) {
      const int q = p >= 0 ? p + i : p - i;
      if (q < -128 || q > 127) continue;
      const ::ComponentSpan* s = select(c, q);
      if (s == nullptr || s->size < length) continue;
      uint32_t first = s->start, last = s->start;  // window starts to try
      if (window == Window::Suffix) first = last = s->start + s->size - length;
      if (window == Window::Substring) last = s->start + s->size - length;
      for (int lowercase = 0; lowercase < 2; ++lowercase) {
        bool& hit = lowercase ? probes.lowerHit : probes.exactHit;
        for (uint32_t w = first; !hit && w <= last; ++w)
          hit = probeHash(node, crc64(text + w, length, lowercase != 0), uint8_t(lowercase), text,
                          parts, result);
      }
    }
  }
  if (!probes.any()) matchElse(node, text, parts, result);
}

}  // namespace

void RuleNode::match(const char*, const ::UrlPartsRecord*, ::RuleIdList*) const {}

void Exists::match(const char* text, const ::UrlPartsRecord* parts, ::RuleIdList* result) const {
  const ::TextSpan* span = textSpanOf(parts, part);
  const uint8_t flag = span != nullptr && span->size > 0 ? 1 : 0;
  // Only the smallest key is consulted, so {0, 1} never hits.
  const ::OrderedSetElement* smallest = entries != nullptr ? ordered_set::first(entries) : nullptr;
  if (smallest != nullptr && byteEntryOf(smallest)->key == flag) {
    const ::ByteRuleEntry* entry = byteEntryOf(smallest);
    takeHit(entry->ids, entry->child, text, parts, result);
    return;
  }
  matchElse(*this, text, parts, result);
}

void IsHash::match(const char* text, const ::UrlPartsRecord* parts, ::RuleIdList* result) const {
  const ::TextSpan* span = textSpanOf(parts, part);
  if (span == nullptr || span->size == 0) return matchElse(*this, text, parts, result);
  const char* bytes = text + span->start;
  const bool exact = probeHash(*this, crc64(bytes, span->size, false), 0, text, parts, result);
  const bool lower = probeHash(*this, crc64(bytes, span->size, true), 1, text, parts, result);
  if (!exact && !lower) matchElse(*this, text, parts, result);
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

void HasHashOnPosition::match(const char* text, const ::UrlPartsRecord* parts,
                              ::RuleIdList* result) const {
  HashProbes probes;
  const ::PartComponents* c = componentsOf(parts, part);
  if (c != nullptr && position != 0 && length != 0) {
    const int count = c->componentCount, p = position, l = length;
    for (int i = 0; i < positionCount; ++i) {
      int firstIndex, lastIndex;  // 0-based, first <= last
      if (p >= 1) {
        if (p + i + l - 1 > count) break;
        firstIndex = p + i - 1;
        lastIndex = firstIndex + l - 1;
      } else {
        if (c->truncated != 0 || -p + i + l - 1 > count) break;
        lastIndex = count + p - i;
        firstIndex = lastIndex - (l - 1);
      }
      const ::ComponentSpan& first = c->components[firstIndex];
      const ::ComponentSpan& last = c->components[lastIndex];
      // The range's length lives in 8 bits: a longer range wraps.
      const uint8_t size = uint8_t(uint8_t(last.start) + last.size - uint8_t(first.start));
      if (size == 0) break;
      const char* bytes = text + first.start;
      if (!probes.exactHit) probes.exactHit = probeHash(*this, crc64(bytes, size, false), 0, text, parts, result);
      if (!probes.lowerHit) probes.lowerHit = probeHash(*this, crc64(bytes, size, true), 1, text, parts, result);
    }
  }
  if (!probes.any()) matchElse(*this, text, parts, result);
}

void PartPrefix::match(const char* text, const ::UrlPartsRecord* parts, ::RuleIdList* result) const {
  matchWindows(*this, Window::Prefix, text, parts, result);
}

void PartSuffix::match(const char* text, const ::UrlPartsRecord* parts, ::RuleIdList* result) const {
  matchWindows(*this, Window::Suffix, text, parts, result);
}

void PartSubstring::match(const char* text, const ::UrlPartsRecord* parts,
                          ::RuleIdList* result) const {
  matchWindows(*this, Window::Substring, text, parts, result);
}

}  // namespace urldb
