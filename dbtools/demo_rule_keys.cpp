// Turns the demonstration trees of demo_rules.cpp into node records: each
// entry's key is what its node's condition computes for the entry's sample
// URL, decomposed by the SDK as a caller would decompose it.
#include <stdexcept>

#include "client/url_decomposer.h"
#include "dbtools/demo_rules.h"
#include "hashing/crc64.h"
#include "urldb/abi.h"

namespace urldb::dbtools {

// Leaves text empty, and computeKey tells the two kinds of key apart by that alone, so a substring
// key needs a non-empty text.
DemoKey keyOf(std::string sampleUrl) { return {std::move(sampleUrl), {}}; }
DemoKey substring(std::string text) { return {{}, std::move(text)}; }

namespace {

[[noreturn]] void refuse(const std::string& url, const std::string& why) {
  throw std::invalid_argument("demonstration rule sample \"" + url + "\": " + why);
}

// Null for a part that has no component list, username and fragment among them, so callers test
// the result before using it.
const PartComponents* componentsOf(const UrlPartsRecord& parts, uint8_t part) {
  switch (part) {
    case URLDB_PART_HOSTNAME: return &parts.hostname;
    case URLDB_PART_PATH: return &parts.path;
    case URLDB_PART_PARAMETERS: return &parts.parameters;
    default: return nullptr;
  }
}

// A size of 0 stands for an absent part, and is also the answer for a part number not handled
// here.
TextSpan wholeOf(const UrlPartsRecord& parts, uint8_t part) {
  if (part == URLDB_PART_USERNAME) return parts.username;
  if (part == URLDB_PART_FRAGMENT) return parts.fragment;
  const PartComponents* c = componentsOf(parts, part);
  return c ? c->whole : TextSpan{0, 0};
}

// Component number `position` (1 the first, -1 the last), as matching
// selects it.
const ComponentSpan* select(const PartComponents& c, int position) {
  if (position >= 1 && position <= c.componentCount) return &c.components[position - 1];
  // With three components, -1 gives index 2 and -3 index 0. A truncated list is refused here
  // because its last stored component need not be the last one of the part.
  if (position <= -1 && -position <= c.componentCount && !c.truncated) {
    return &c.components[c.componentCount + position];
  }
  return nullptr;
}

uint64_t hashOf(std::string_view text) { return crc64(text.data(), text.size(), false); }

void computeKey(const DemoNode& node, const DemoKey& key, EntryRecord& out) {
  const bool hashKeyed = isHashKeyedType(node.type);
  // Text keys are settled before any URL is decomposed, since such an entry has no sample URL.
  if (!key.text.empty()) {
    if (!hashKeyed) throw std::invalid_argument("a text key on a node without hash keys");
    out.hash = hashOf(key.text);
    return;
  }
  const std::string& url = key.sampleUrl;
  client::DecomposedUrl d;
  std::string reason;
  if (!client::decomposeUrl(url, d, &reason)) refuse(url, reason);
  // The spans in d.parts are offsets into d.text, not into the sample URL as written, so every
  // slice below is cut from this view. It is valid only while d lives.
  const std::string_view text = d.text;
  const PartComponents* comps = componentsOf(d.parts, node.part);
  switch (node.type) {
    case URLDB_NODE_EXISTS:
      // An absent part is a proper answer here and gives key 0, whereas the other conditions
      // refuse the sample.
      out.keyByte = wholeOf(d.parts, node.part).size > 0 ? 1 : 0;
      return;
    case URLDB_NODE_IS_HASH: {
      const TextSpan s = wholeOf(d.parts, node.part);
      if (s.size == 0) refuse(url, "the part is absent");
      out.hash = hashOf(text.substr(s.start, s.size));
      return;
    }
    case URLDB_NODE_PART_COUNT_IS:
      if (!comps || comps->componentCount == 0 || comps->truncated) refuse(url, "no count");
      out.keyByte = comps->componentCount;
      return;
    case URLDB_NODE_PART_HAS_LENGTH: {
      const ComponentSpan* c = comps ? select(*comps, node.position) : nullptr;
      if (!c || c->size == 0) refuse(url, "no component at the position");
      out.keyByte = c->size;
      return;
    }
    case URLDB_NODE_HAS_HASH_ON_POSITION: {
      // The first attempt's range of `length` components.
      const int count = comps ? comps->componentCount : 0;
      // A negative position names the last component of the range. For cart.shop.example, with
      // count 3, position -1 and length 2, first is 3 - 1 - 2 + 2 = 2 and last is 3, which selects
      // shop.example.
      const int first = node.position >= 1 ? node.position : count + node.position - node.length + 2;
      const int last = first + node.length - 1;
      // These checks must precede the indexing below: a zero length would put last before first,
      // and a short list would put either one out of bounds.
      if (!comps || node.length == 0 || node.position == 0 || first < 1 || last > count ||
          (node.position < 0 && comps->truncated)) {
        refuse(url, "too few components for the range");
      }
      const ComponentSpan& a = comps->components[first - 1];
      const ComponentSpan& b = comps->components[last - 1];
      // One slice runs from the start of the first component to the end of the last, so the
      // separators between them are hashed too.
      out.hash = hashOf(text.substr(a.start, size_t(b.start + b.size - a.start)));
      return;
    }
    case URLDB_NODE_PART_PREFIX:
    case URLDB_NODE_PART_SUFFIX: {
      const ComponentSpan* c = comps ? select(*comps, node.position) : nullptr;
      if (!c || c->size < node.length) refuse(url, "the component is shorter than the window");
      // The size check above keeps a suffix window from starting before its component: size 9 and
      // length 4 start it 5 bytes in.
      const size_t from = node.type == URLDB_NODE_PART_PREFIX ? c->start
                                                              : c->start + c->size - node.length;
      out.hash = hashOf(text.substr(from, node.length));
      return;
    }
    default:
      refuse(url, "give a substring condition its text with substring()");
  }
}

}  // namespace

// Recurses through children and else subtrees, keeping the entries in the order written. Equal
// keys within a node pass unnoticed here; settleEntryOrder is what rejects them.
NodeRecord demoNodeRecord(const DemoNode& node) {
  NodeRecord n{.type = node.type, .part = node.part, .position = node.position,
               .length = node.length, .positionCount = node.positionCount};
  for (const DemoEntry& e : node.entries) {
    EntryRecord r;
    r.ids = e.ids;
    computeKey(node, e.key, r);
    if (e.child) r.child = demoNodeRecord(*e.child);
    n.entries.push_back(std::move(r));
  }
  if (node.elseNode) n.elseNode = demoNodeRecord(*node.elseNode);
  return n;
}

DemoRuleSet demoRuleSet() {
  DemoRuleSet set;
  for (const DemoNode& tree : demoTrees()) set.roots.push_back(demoNodeRecord(tree));
  set.rules = demoRules();
  return set;
}

}  // namespace urldb::dbtools
