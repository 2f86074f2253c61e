#include "rules/decompiler.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "rules/condition_text.h"
#include "urldb/abi.h"
#include "urldb/tag_ranges.h"

namespace urldb::rules {

namespace {

NodeTest testOf(const dbtools::NodeRecord& n) {
  NodeTest t{n.type, n.part, n.position, n.length, n.positionCount};
  if (dbtools::parameterByteCount(n.type) == 0) t.position = 0;
  if (dbtools::parameterByteCount(n.type) < 3) t.length = t.positionCount = 0;
  return t;
}

bool sameTest(const NodeTest& a, const NodeTest& b) {
  return a.type == b.type && a.part == b.part && a.position == b.position && a.length == b.length &&
         a.positionCount == b.positionCount;
}

void collectIds(const dbtools::NodeRecord& n, std::set<uint32_t>& ids) {
  for (const auto& e : n.entries) {
    ids.insert(e.ids.begin(), e.ids.end());
    if (e.child) collectIds(*e.child, ids);
  }
  if (n.elseNode) collectIds(*n.elseNode, ids);
}

class Writer {
 public:
  std::string take() { return std::move(out_); }

  void line(int depth, const std::string& text) {
    out_.append(size_t(depth) * 2, ' ');
    out_ += text;
    out_ += '\n';
  }

  // The entries of `n` as lines at `depth`, then its else branch.
  static std::string entryText(const dbtools::NodeRecord& n, const dbtools::EntryRecord& e) {
    const bool hashed = dbtools::isHashKeyedType(n.type);
    EntryKeyValue key{hashed ? e.hash : 0, hashed ? e.lowercased : uint8_t(0), hashed ? uint8_t(0) : e.keyByte};
    if (n.type == URLDB_NODE_EXISTS) key.keyByte = e.keyByte != 0 ? 1 : 0;
    return conditionText(testOf(n), key);
  }

  // The entries of `n` as lines at `depth`, then its else branch. An entry
  // that only leads on to a node of one entry and no else branch is written
  // with that entry on its line: "A and B => ids".
  void node(const dbtools::NodeRecord& n, int depth) {
    if (n.entries.empty()) line(depth, "empty " + conditionText(testOf(n), EntryKeyValue{}));
    for (const auto& first : n.entries) {
      std::string text = entryText(n, first);
      const dbtools::EntryRecord* e = &first;
      while (e->ids.empty() && e->child && e->child->entries.size() == 1 && !e->child->elseNode) {
        const dbtools::NodeRecord& next = *e->child;
        e = &next.entries[0];
        text += " and ";
        text += entryText(next, *e);
      }
      if (!e->ids.empty()) {
        text += " => ";
        for (size_t i = 0; i < e->ids.size(); ++i) {
          if (i > 0) text += ", ";
          text += std::to_string(e->ids[i]);
        }
      }
      if (e->child) {
        line(depth, text + " {");
        node(*e->child, depth + 1);
        line(depth, "}");
      } else {
        line(depth, text);
      }
    }
    if (n.elseNode) {
      line(depth, "else {");
      node(*n.elseNode, depth + 1);
      line(depth, "}");
    }
  }

  std::string out_;
};

// Tag declarations, with runs of consecutive ids of one tag as "rules A to B".
void declareTags(Writer& w, const std::map<uint32_t, std::optional<uint8_t>>& tags) {
  auto it = tags.begin();
  while (it != tags.end()) {
    auto end = std::next(it);
    uint32_t last = it->first;
    while (end != tags.end() && end->first == last + 1 && end->second == it->second && it->second) {
      last = end->first;
      ++end;
    }
    if (!it->second) {
      w.line(0, "rule " + std::to_string(it->first) + " untagged");
    } else if (last == it->first) {
      w.line(0, "rule " + std::to_string(it->first) + " tag " + std::to_string(*it->second));
    } else if (last == it->first + 1) {
      w.line(0, "rule " + std::to_string(it->first) + " tag " + std::to_string(*it->second));
      w.line(0, "rule " + std::to_string(last) + " tag " + std::to_string(*it->second));
    } else {
      w.line(0, "rules " + std::to_string(it->first) + " to " + std::to_string(last) + " tag " +
                    std::to_string(*it->second));
    }
    it = end;
  }
}

}  // namespace

std::string decompile(const DecompileInput& in, std::optional<size_t> root) {
  Writer w;
  const bool ranges = std::find(in.keys.begin(), in.keys.end(), uint64_t(URLDB_TAG_RANGES_KEY)) != in.keys.end();
  std::vector<const dbtools::NodeRecord*> roots;
  if (root) {
    if (*root < in.roots.size()) roots.push_back(&in.roots[*root]);
  } else {
    for (const auto& r : in.roots) roots.push_back(&r);
  }

  std::string opening = "# Rules of " + (in.origin.empty() ? std::string("a rule database") : in.origin);
  if (root) {
    opening += ": tree " + std::to_string(*root) + " of " + std::to_string(in.roots.size());
  } else {
    opening += ": " + std::to_string(in.roots.size()) + (in.roots.size() == 1 ? " tree" : " trees");
  }
  if (ranges) opening += ", tags given by ranges";
  w.line(0, opening + ".");
  w.line(0, "format " + std::to_string(in.formatVersion));
  w.line(0, "data version " + std::to_string(in.dataVersion));
  for (uint64_t k : in.keys) {
    if (k == URLDB_TAG_RANGES_KEY) continue;
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%016llx", static_cast<unsigned long long>(k));
    w.line(0, std::string("key ") + buffer);
  }

  // Every id of the trees gets its tag (or "untagged"); the records beside
  // them keep their own lines, so that a compile writes them again.
  std::set<uint32_t> used;
  for (const auto* r : roots) collectIds(*r, used);
  auto tagOf = [&](uint32_t id) -> std::optional<uint8_t> {
    auto it = std::upper_bound(in.records.begin(), in.records.end(), id,
                               [](uint32_t v, const dbtools::RuleRecordFields& r) { return v < r.ruleId; });
    if (it == in.records.begin()) return std::nullopt;
    --it;
    if (it->ruleId == id || ranges) return it->tag;
    return std::nullopt;
  };
  std::map<uint32_t, std::optional<uint8_t>> tags;
  if (ranges) {
    // Each range as declared ids: the compiler, seeing more ids tagged than
    // a record table holds, writes the same ranges again.
    for (size_t i = 0; i < in.records.size(); ++i) {
      const uint32_t last = i + 1 < in.records.size() ? in.records[i + 1].ruleId - 1 : UINT32_MAX;
      w.line(0, "rules " + std::to_string(in.records[i].ruleId) + " to " + std::to_string(last) + " tag " +
                    std::to_string(in.records[i].tag));
    }
    for (uint32_t id : used)
      if (!tagOf(id)) tags[id] = std::nullopt;
  } else {
    for (uint32_t id : used) tags[id] = tagOf(id);
    if (!root) {
      for (const auto& r : in.records) tags[r.ruleId] = r.tag;
    }
  }
  declareTags(w, tags);

  // Roots: plain lines while no earlier root written so tests the same;
  // otherwise a tree block of its own.
  std::vector<NodeTest> plainTests;
  for (const auto* r : roots) {
    const NodeTest t = testOf(*r);
    const bool plain = std::none_of(plainTests.begin(), plainTests.end(), [&](const NodeTest& o) { return sameTest(o, t); });
    w.line(0, "");
    if (plain) {
      plainTests.push_back(t);
      w.node(*r, 0);
    } else {
      w.line(0, "tree {");
      w.node(*r, 1);
      w.line(0, "}");
    }
  }
  return w.take();
}

}  // namespace urldb::rules
