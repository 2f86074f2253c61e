// A rule database section whose trees hit often on a fixed set of URLs,
// for tests that match from many threads at once. Every condition type
// appears, with child subtrees and else branches; keys come from the URLs'
// own components, as the SDK decomposes them.
#pragma once

#include <string>
#include <vector>

#include "client/url_decomposer.h"
#include "dbtools/section_encoders.h"
#include "hashing/crc64.h"

namespace urldb::testdata {

// Generates a fixed list of URLs and encodes a rule section from condition trees whose keys mostly
// occur in them. Hostname keys are taken from decomposed URLs, while the path, parameter and
// suffix keys are short literals matching the generated text. The trees are plain values that are
// copied into their parents and into the root list, so each must be complete before it is copied.
// There is no randomness, so equal arguments give equal URLs and trees.
struct MatchWorkload {
  std::vector<std::string> urls;
  std::vector<uint8_t> section;
};

// idOffset is added to every rule id, so two workloads of the same URLs
// give the same hits under different ids.
inline MatchWorkload makeMatchWorkload(size_t urlCount = 400, uint32_t idOffset = 0) {
  using dbtools::EntryRecord;
  using dbtools::NodeRecord;
  MatchWorkload w;
  const char* labels[] = {"www", "shop", "api", "cdn", "mail", "news"};
  const char* domains[] = {"example.test", "sample.example", "demo.invalid", "Mixed.Example"};
  for (size_t i = 0; i < urlCount; ++i) {
    std::string url = "https://" + std::string(labels[i % 6]) + "." + domains[(i / 6) % 4] + "/";
    for (size_t s = 0; s < i % 4; ++s) url += "seg" + std::to_string((i + s) % 7) + "/";
    if (i % 3) url += "?id=" + std::to_string(i % 11) + "&ref=Campaign" + std::to_string(i % 5);
    if (i % 5 == 0) url += "#part" + std::to_string(i % 2);
    w.urls.push_back(url);
  }
  auto hashOf = [](std::string_view s, bool lower) { return crc64(s.data(), s.size(), lower); };
  auto entry = [idOffset](uint32_t id, uint64_t hash, uint8_t lowercased) {
    EntryRecord e;
    e.ids = {idOffset + id};
    e.hash = hash;
    e.lowercased = lowercased;
    return e;
  };
  NodeRecord hosts{.type = URLDB_NODE_IS_HASH, .part = URLDB_PART_HOSTNAME};
  NodeRecord lastTwo{.type = URLDB_NODE_HAS_HASH_ON_POSITION, .part = URLDB_PART_HOSTNAME,
                     .position = -1, .length = 2, .positionCount = 2};
  NodeRecord counts{.type = URLDB_NODE_PART_COUNT_IS, .part = URLDB_PART_PATH};
  NodeRecord refs{.type = URLDB_NODE_PART_SUBSTRING, .part = URLDB_PART_PARAMETERS,
                  .position = 1, .length = 4, .positionCount = 3};
  NodeRecord prefixes{.type = URLDB_NODE_PART_PREFIX, .part = URLDB_PART_PATH, .position = 1,
                      .length = 4, .positionCount = 2};
  NodeRecord suffixes{.type = URLDB_NODE_PART_SUFFIX, .part = URLDB_PART_HOSTNAME, .position = -1,
                      .length = 4, .positionCount = 1};
  NodeRecord lengths{.type = URLDB_NODE_PART_HAS_LENGTH, .part = URLDB_PART_HOSTNAME, .position = 1};
  std::vector<uint64_t> seen;
  // Returns true only the first time a key is seen, so a hostname shared by many URLs gets one
  // entry, under the id of its first URL.
  auto fresh = [&](uint64_t key) {
    for (uint64_t k : seen)
      if (k == key) return false;
    seen.push_back(key);
    return true;
  };
  client::DecomposedUrl d;
  // A step of 3 visits only the labels www and cdn, so hosts with the other four labels get no
  // entry of their own in the hosts node.
  for (size_t i = 0; i < w.urls.size(); i += 3) {
    if (!client::decomposeUrl(w.urls[i], d)) continue;
    const std::string_view host = client::spanText(d, d.parts.hostname.whole);
    // The whole host is hashed with its case kept, while the two-label key below is hashed
    // lowercased and flagged so.
    if (fresh(hashOf(host, false))) hosts.entries.push_back(entry(uint32_t(1000 + i), hashOf(host, false), 0));
    const auto& c = d.parts.hostname.components;
    const int n = d.parts.hostname.componentCount;
    // Spans the last two labels with the dot between them, such as example.test. It needs at least
    // two components, which holds because each generated host has three.
    const std::string_view two(d.text.data() + c[n - 2].start, c[n - 1].start + c[n - 1].size - c[n - 2].start);
    // Host and domain keys share one seen list; flipping the low bit keeps an equal hash from one
    // group from suppressing the other. The stored hash is not flipped.
    if (fresh(hashOf(two, true) ^ 1)) lastTwo.entries.push_back(entry(uint32_t(2000 + i), hashOf(two, true), 1));
  }
  hosts.elseNode = NodeRecord{.type = URLDB_NODE_EXISTS, .part = URLDB_PART_FRAGMENT,
                              .entries = {EntryRecord{.ids = {idOffset + 3000}, .keyByte = 1}}};
  // Each text is 4 bytes long, matching the node's length; a key of another length could not equal
  // a 4-byte piece. The entries must be filled in before the loop below copies this node as a
  // child.
  refs.entries = {entry(5001, hashOf("Camp", false), 0), entry(5002, hashOf("id=1", false), 0),
                  entry(5003, hashOf("aign", true), 1)};
  for (uint8_t count = 1; count <= 4; ++count) {
    EntryRecord e{.ids = {idOffset + uint32_t(4000 + count)}, .keyByte = count};
    // Only counts 1 and 3 carry the parameter subtree, which is not a root itself and is reached
    // only through them.
    if (count % 2) e.child = refs;
    counts.entries.push_back(e);
  }
  // The second key is lowercased before hashing, so it equals the hash of seg2 as the URLs spell
  // it.
  prefixes.entries = {entry(6001, hashOf("seg1", false), 0), entry(6002, hashOf("SEG2", true), 1)};
  suffixes.entries = {entry(7001, hashOf("test", false), 0), entry(7002, hashOf("mple", true), 1)};
  // The six generated first labels have three or four letters, so these two lengths cover them
  // all.
  for (uint8_t len : {3, 4}) lengths.entries.push_back(EntryRecord{.ids = {idOffset + uint32_t(8000 + len)}, .keyByte = len});
  const std::vector<NodeRecord> roots = {hosts, lastTwo, counts, prefixes, suffixes, lengths};
  const std::vector<uint64_t> keys = {1, 2};
  std::vector<dbtools::RuleRecordFields> records;
  // One id from each group gets a record; others, such as 5002, have none. The second field is
  // computed before the offset is added, so workloads with different offsets agree on it: 1000
  // gives 4 and 4001 gives 3. Ids 1000 and 2000 come from the first URL, so they need a nonzero
  // URL count.
  for (uint32_t id : {1000u, 2000u, 3000u, 4001u, 5001u, 6001u, 7001u, 8003u}) records.push_back({idOffset + id, uint8_t(id % 2 ? 3 : 4)});
  w.section = dbtools::encodeRuleDatabase({}, keys, records, roots);
  return w;
}

}  // namespace urldb::testdata
