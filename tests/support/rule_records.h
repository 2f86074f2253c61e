// Small builders of rule tree node records and "URSYSRLDB" sections for
// tests: each function returns the exact bytes, little-endian, back to back.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace urldb::testdata {

using Bytes = std::vector<uint8_t>;

inline void put8(Bytes& b, uint8_t v) { b.push_back(v); }
inline void put16(Bytes& b, uint16_t v) {
  for (int i = 0; i < 2; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline Bytes hashKey(uint64_t hash, uint8_t lowercased = 0) {
  Bytes b;
  put64(b, hash);
  put8(b, lowercased);
  return b;
}
inline Bytes byteKey(uint8_t key) { return Bytes{key}; }

// One entry record: ids, leafFlag (0 when a child follows), key, child.
inline Bytes entry(const std::vector<uint32_t>& ids, const Bytes& key,
                   const std::optional<Bytes>& child = std::nullopt) {
  Bytes b;
  put32(b, uint32_t(ids.size()));
  for (uint32_t id : ids) put32(b, id);
  put8(b, child ? 0 : 1);
  append(b, key);
  if (child) append(b, *child);
  return b;
}

// One node record. hasParams is 1 when params are given, else 0.
inline Bytes node(uint8_t type, uint8_t part, const Bytes& params,
                  const std::vector<Bytes>& entries,
                  const std::optional<Bytes>& elseNode = std::nullopt) {
  Bytes b;
  put8(b, type);
  put8(b, part);
  put8(b, params.empty() ? 0 : 1);
  for (uint8_t p : params) put8(b, p);
  put32(b, uint32_t(entries.size()));
  for (const Bytes& e : entries) append(b, e);
  put8(b, elseNode ? 1 : 0);
  if (elseNode) append(b, *elseNode);
  return b;
}

struct Record {
  uint32_t ruleId;
  uint8_t tag;
};

// A whole section: header, key table, record table, rootCount, roots.
inline Bytes section(uint16_t formatVersion, uint16_t dataVersion,
                     const std::vector<uint64_t>& keys, const std::vector<Record>& records,
                     const std::vector<Bytes>& roots) {
  Bytes b{'U', 'R', 'S', 'Y', 'S', 'R', 'L', 'D', 'B'};
  put16(b, formatVersion);
  put16(b, dataVersion);
  put16(b, uint16_t(keys.size()));
  put16(b, uint16_t(records.size()));
  for (uint64_t k : keys) put64(b, k);
  for (const Record& r : records) {
    put32(b, r.ruleId);
    put8(b, r.tag);
  }
  put8(b, uint8_t(roots.size()));
  for (const Bytes& r : roots) append(b, r);
  return b;
}

// A random tree of about `budget` nodes over every type, with distinct
// keys per node, ids from 1 to 999, child and else subtrees, at most
// maxDepth levels. `nodes` and `entries` count what was generated.
struct TreeGenerator {
  std::mt19937_64 random;
  uint64_t nodes = 0;
  uint64_t entries = 0;
  uint64_t bytes = 0;
  // Shape: entries per node (1 to maxEntries; Exists 1 or 2), and the
  // chances 1 in childOneIn / elseOneIn of a child or else subtree.
  uint32_t maxEntries = 11;
  uint32_t childOneIn = 2;
  uint32_t elseOneIn = 4;

  explicit TreeGenerator(uint64_t seed) : random(seed) {}

  uint32_t below(uint32_t n) { return uint32_t(random() % n); }

  Bytes tree(uint64_t& budget, uint32_t depth, uint32_t maxDepth) {
    ++nodes;
    if (budget > 0) --budget;
    const uint8_t type = uint8_t(1 + below(8));
    const uint8_t part = uint8_t(1 + below(5));
    Bytes params;
    if (type == 4) params = {uint8_t(int8_t(below(7)) - 3)};
    if (type >= 5) params = {uint8_t(1 + below(4)), uint8_t(int8_t(below(5)) - 2), uint8_t(below(3))};
    const bool hashed = type == 2 || type >= 5;
    const uint32_t count = type == 1 ? 1 + below(2) : 1 + below(maxEntries);
    std::vector<Bytes> list;
    for (uint32_t i = 0; i < count; ++i) {
      std::vector<uint32_t> ids(below(3));
      for (uint32_t& id : ids) id = 1 + below(999);
      const Bytes key = hashed ? hashKey(random(), uint8_t(below(2)))
                               : byteKey(type == 1 ? uint8_t(i) : uint8_t(i * 7 + 1));
      std::optional<Bytes> child;
      if (budget > 0 && depth < maxDepth && below(childOneIn) == 0) child = tree(budget, depth + 1, maxDepth);
      list.push_back(entry(ids, key, child));
      ++entries;
    }
    std::optional<Bytes> elseNode;
    if (budget > 0 && depth < maxDepth && below(elseOneIn) == 0) elseNode = tree(budget, depth + 1, maxDepth);
    return node(type, part, params, list, elseNode);
  }

  // rootCount roots sharing a budget of about `budget` nodes.
  std::vector<Bytes> roots(uint64_t budget, uint32_t rootCount, uint32_t maxDepth) {
    std::vector<Bytes> out;
    for (uint32_t i = 0; i < rootCount; ++i) {
      uint64_t share = budget / (rootCount - i);
      budget -= share;
      out.push_back(tree(share, 1, maxDepth));
      bytes += out.back().size();
    }
    return out;
  }

  // Roots shaped like real rule trees: each an IsHash node with many
  // entries, each entry leading to a thin subtree (mostly one entry per
  // node, children and else subtrees about as often as not).
  std::vector<Bytes> wideRoots(uint64_t budget, uint32_t rootCount, uint32_t maxDepth) {
    maxEntries = 1;
    childOneIn = 2;
    elseOneIn = 2;
    std::vector<Bytes> out;
    for (uint32_t i = 0; i < rootCount; ++i) {
      uint64_t share = budget / (rootCount - i);
      budget -= share;
      ++nodes;
      std::vector<Bytes> list;
      while (share > 1) {
        uint64_t sub = share < 4 ? share : 4;
        share -= sub;
        list.push_back(entry({}, hashKey(random()), tree(sub, 2, maxDepth)));
        ++entries;
      }
      out.push_back(node(2, 2, {}, list));
      bytes += out.back().size();
    }
    return out;
  }
};

}  // namespace urldb::testdata
