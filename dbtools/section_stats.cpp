/*
 * Measures one database section from its raw bytes and lists the results as name and value pairs,
 * in the order they are found. measureSection picks a measuring function by section id and hands
 * it a Figures object, which both reads numbers out of the payload and collects the output.
 * Numeric reads are bounds-checked and throw on a short payload; measureSection catches that, so
 * the figures collected before it survive and the reason follows as the last one. Section 7 is
 * decoded as a whole first, and its rule trees are then walked for totals.
 */
#include "dbtools/section_stats.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "dbtools/entry_order.h"
#include "dbtools/rule_database_decoder.h"
#include "urldb/abi.h"

namespace urldb::dbtools {

namespace {

// Holds a view of the payload, not a copy, so the bytes must outlive it. take moves the list out
// and so belongs at the very end.
class Figures {
 public:
  Figures(uint32_t id, std::span<const uint8_t> b) : id_(id), b_(b) {}

  void add(const std::string& name, const std::string& value) { out_.push_back({id_, name, value}); }
  void add(const std::string& name, uint64_t value) { add(name, std::to_string(value)); }
  // A bool needs its own method: add would convert it to a number and print 1 or 0.
  void flag(const std::string& name, bool value) { add(name, value ? "yes" : "no"); }

  // Little- or big-endian number at `at`; throws when the payload is short.
  uint64_t num(size_t at, int width, bool big = false) const {
    need(at + size_t(width));
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
      const uint64_t byte = b_[at + size_t(i)];
      // Bytes 04 D2 give 1234 when read big-endian and 0xD204 = 53764 when read little-endian.
      // byte is 64 bits wide, so the shift by 56 in an 8-byte number is defined.
      v |= big ? byte << (8 * (width - 1 - i)) : byte << (8 * i);
    }
    return v;
  }
  // The end is exclusive: a payload of 38 bytes passes need(38) and fails need(39).
  void need(size_t end) const {
    if (end > b_.size()) {
      throw std::runtime_error("payload of " + std::to_string(b_.size()) + " bytes ends before byte " +
                               std::to_string(end));
    }
  }
  std::string hex(size_t at, size_t n) const {
    need(at + n);
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += digits[b_[at + i] >> 4];
      s += digits[b_[at + i] & 15];
    }
    return s;
  }
  // A payload shorter than the mark gives false instead of throwing, so the "magic" figure is
  // still recorded before a numeric read fails.
  bool magic(const char* m) const {
    const size_t n = std::strlen(m);
    return b_.size() >= n && std::memcmp(b_.data(), m, n) == 0;
  }
  std::span<const uint8_t> bytes() const { return b_; }
  std::vector<SectionFigure> take() { return std::move(out_); }

 private:
  uint32_t id_;
  std::span<const uint8_t> b_;
  std::vector<SectionFigure> out_;
};

std::string joined(const std::vector<uint64_t>& values) {
  std::string s;
  for (uint64_t v : values) {
    if (!s.empty()) s += ',';
    s += std::to_string(v);
  }
  return s;
}

// After 38 header bytes come count pairs of a 4-byte key and a 4-byte offset, then the items,
// whose offsets count from the end of the pairs. With 3 pairs the items begin at 38 + 24 = 62. The
// versions and the stamp are big-endian; the count, the pairs and the item numbers are
// little-endian.
void signatureTable(Figures& f) {
  f.flag("magic", f.magic("RULDBBSIG"));
  f.add("headerVersion", f.num(18, 2, true));
  f.add("formatVersion", f.num(20, 2, true));
  f.add("dataVersion", f.num(22, 4, true));
  f.add("stamp", f.num(26, 8, true));
  const uint64_t count = f.num(34, 4);
  f.add("entryCount", count);
  // Checked ahead of the loop, so a count too large for the payload fails at once. It asks for at
  // least one byte after the pairs, even when count is 0, and keeps the subtraction below from
  // wrapping.
  f.need(38 + 8 * count + 1);
  const uint64_t payloadStart = 38 + 8 * count;
  const uint64_t payloadSize = f.bytes().size() - payloadStart;
  std::set<uint64_t> keys, items;
  uint64_t run = 0, maxRun = 0, prevKey = 0, prevOffset = 0;
  bool sorted = true, inside = true;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t key = f.num(38 + 8 * i, 4), offset = f.num(42 + 8 * i, 4);
    // A repeated pair counts as unsorted too, since offsets must rise strictly within a key.
    if (i > 0 && (key < prevKey || (key == prevKey && offset <= prevOffset))) sorted = false;
    // Counts equal neighbours: keys 5, 5, 7 give runs 1, 2, 1 and a maximum of 2.
    run = (i > 0 && key == prevKey) ? run + 1 : 1;
    maxRun = std::max(maxRun, run);
    keys.insert(key);
    items.insert(offset);
    inside = inside && offset + 4 <= payloadSize;
    prevKey = key;
    prevOffset = offset;
  }
  f.add("distinctKeys", keys.size());
  f.add("maxEntriesPerKey", maxRun);
  f.flag("sortedByKeyThenOffset", sorted);
  f.add("distinctItems", items.size());
  f.flag("offsetsInsidePayload", inside);
  // The set yields each offset once and in ascending order, so this checks that the items' leading
  // numbers rise with their position. One offset outside the payload skips the loop and leaves the
  // answer "no".
  bool growing = inside;
  uint64_t prevNumber = 0;
  for (uint64_t offset : items) {
    if (!inside) break;
    const uint64_t number = f.num(payloadStart + offset, 4);
    growing = growing && number > prevNumber;
    prevNumber = number;
  }
  f.flag("itemNumbersGrow", growing);
  f.add("payloadSize", payloadSize);
}

void blockHeader(Figures& f) {
  f.flag("magic", f.magic("#URSYSBIN"));
  // The two bytes at 9 hold 1234 in the section's own byte order: D2 04 means little, 04 D2 big.
  // With anything else the order is "unknown" and the later fields are read as little-endian.
  const bool little = f.num(9, 2) == 1234;
  const bool big = !little && f.num(9, 2, true) == 1234;
  f.add("byteOrder", little ? "little" : big ? "big" : "unknown");
  const bool be = big;
  f.add("word11", f.num(11, 2, be));
  f.add("word13", f.num(13, 2, be));
  f.add("formatVersion", f.num(15, 2, be));
  f.add("dataVersion", f.num(17, 2, be));
  for (int i = 0; i < 5; ++i) {
    f.add("block" + std::to_string(i),
          std::to_string(f.num(19 + 16 * size_t(i), 8, be)) + "," +
              std::to_string(f.num(27 + 16 * size_t(i), 8, be)));
  }
  // The last block pair ends at byte 99, but the header must reach byte 106.
  f.need(106);
}

void urlTable(Figures& f) {
  f.flag("magic", f.magic("URSYSURDB"));
  const uint64_t order = f.num(9, 1);
  const bool be = order == 1;
  f.add("byteOrder", order == 0 ? "little" : order == 1 ? "big" : "unknown");
  f.add("formatVersion", f.num(14, 2, be));
  f.add("dataVersion", f.num(16, 2, be));
  const uint64_t offset = f.num(34, 4, be), size = f.num(38, 4, be);
  f.add("dataOffset", offset);
  f.add("dataSize", size);
  // Both values have 32 bits and are added in 64, so the sum cannot wrap. Past this check the
  // record loop stays inside the payload.
  f.need(offset + size);
  f.add("records", size / 12);
  std::set<uint64_t> numbers;
  uint64_t prevKey = 0, minNumber = UINT64_MAX, maxNumber = 0;
  // A record is a 4-byte number and an 8-byte key. A size of 30 holds 2 records and 6 bytes over,
  // which alone makes the answer "no".
  bool ascending = size % 12 == 0;
  for (uint64_t at = offset; at + 12 <= offset + size; at += 12) {
    const uint64_t number = f.num(at, 4, be), key = f.num(at + 4, 8, be);
    if (at > offset && key <= prevKey) ascending = false;
    prevKey = key;
    numbers.insert(number);
    minNumber = std::min(minNumber, number);
    maxNumber = std::max(maxNumber, number);
  }
  f.flag("keysStrictlyAscending", ascending);
  f.flag("numbersDistinct", numbers.size() == size / 12);
  // Without records minNumber still holds UINT64_MAX, so 0 is printed instead.
  f.add("minNumber", numbers.empty() ? 0 : minNumber);
  f.add("maxNumber", maxNumber);
}

void digestList(Figures& f) {
  f.add("format", f.num(0, 1));
  f.add("dataVersion", f.num(1, 2));
  f.add("hashCount", f.num(3, 1));
  f.add("filterBytes", f.num(4, 4));
  const uint64_t digestSize = f.num(8, 4), count = f.num(12, 4);
  f.add("digestSize", digestSize);
  f.add("digestCount", count);
  // Digests follow the 16 header bytes back to back: 100 digests of 4 bytes need exactly 416
  // bytes.
  f.flag("lengthFitsDigests", f.bytes().size() == 16 + digestSize * count);
  if (count > 0 && digestSize > 0) f.add("firstDigest", f.hex(16, digestSize));
}

void groupFilter(Figures& f) {
  f.add("format", f.num(0, 1));
  f.add("dataVersion", f.num(1, 2));
  f.add("reserved", f.num(3, 4));
  // The header has 8 slots per array: sizes from byte 13, hash counts from 45, tags from 53, with
  // the digests from 61. The clamp keeps a larger count from running into the next array, while
  // "groupCount" shows the stored value.
  const uint64_t digestSize = f.num(7, 1), groups = std::min<uint64_t>(f.num(8, 1), 8);
  f.add("digestSize", digestSize);
  f.add("groupCount", f.num(8, 1));
  f.add("sliceSize", f.num(9, 4));
  std::vector<uint64_t> sizes, ks, tags;
  uint64_t total = 0;
  for (size_t g = 0; g < groups; ++g) {
    sizes.push_back(f.num(13 + 4 * g, 4));
    ks.push_back(f.num(45 + g, 1));
    tags.push_back(f.num(53 + g, 1));
    total += sizes.back();
  }
  f.add("groupSizes", joined(sizes));
  f.add("groupHashCounts", joined(ks));
  f.add("groupTags", joined(tags));
  f.add("digestCount", total);
  f.flag("lengthFitsDigests", f.bytes().size() == 61 + digestSize * total);
  if (total > 0 && digestSize > 0) f.add("firstDigest", f.hex(61, digestSize));
}

struct TreeFigures {
  uint64_t nodes = 0, entries = 0, withChild = 0, elses = 0, maxIds = 0, maxDepth = 0;
  uint64_t multiEntryNodes = 0;
  std::map<uint8_t, uint64_t> types;
  std::map<uint8_t, std::set<uint8_t>> partsOfType;
  std::set<uint32_t> ids;
  bool lowercasedZero = true, existsAsPromised = true;

  // Goes depth first, with children and else nodes both one level deeper. A root with two entries,
  // one leading to a leaf node, plus a leaf else node adds 3 nodes, 1 withChild and 1 elses, at
  // depth 2. One object serves all roots, so the totals add up.
  void walk(const NodeRecord& n, uint64_t depth) {
    ++nodes;
    maxDepth = std::max(maxDepth, depth);
    ++types[n.type];
    partsOfType[n.type].insert(n.part);
    entries += n.entries.size();
    multiEntryNodes += n.entries.size() >= 2 ? 1 : 0;
    if (n.type == URLDB_NODE_EXISTS) {
      existsAsPromised = existsAsPromised && n.part == URLDB_PART_PATH &&
                         n.entries.size() == 1 && n.entries[0].keyByte == 0;
    }
    for (const EntryRecord& e : n.entries) {
      maxIds = std::max<uint64_t>(maxIds, e.ids.size());
      ids.insert(e.ids.begin(), e.ids.end());
      if (isHashKeyedType(n.type) && e.lowercased != 0) lowercasedZero = false;
      if (e.child) {
        ++withChild;
        walk(*e.child, depth + 1);
      }
    }
    if (n.elseNode) {
      ++elses;
      walk(*n.elseNode, depth + 1);
    }
  }
};

std::string partName(uint8_t part) {
  static const char* names[] = {"None", "Username", "Hostname", "Path", "Parameters", "Fragment"};
  return part < 6 ? names[part] : std::to_string(part);
}

void ruleDatabase(Figures& f) {
  // Decoding comes before the first figure is added, so an exception from it leaves just "size"
  // and "error".
  const DecodedRuleDatabase db = decodeRuleDatabase(f.bytes());
  f.add("formatVersion", db.formatVersion);
  f.add("dataVersion", db.dataVersion);
  f.add("keyCount", db.keyCount);
  f.add("recordCount", db.recordCount);
  std::set<uint32_t> recordIds;
  std::map<uint8_t, uint64_t> tags;
  for (const RuleRecordFields& r : db.records) {
    recordIds.insert(r.ruleId);
    ++tags[r.tag];
  }
  f.add("distinctRecordIds", recordIds.size());
  for (const auto& [tag, n] : tags) f.add("recordsTag" + std::to_string(tag), n);
  // The counts are widened before multiplying to avoid 32-bit overflow. 2 keys and 3 records end
  // at 17 + 16 + 15 = 48.
  f.add("recordTableEnd", 17 + 8 * uint64_t(db.keyCount) + 5 * uint64_t(db.recordCount));
  f.add("rootCount", db.rootCount);
  TreeFigures t;
  bool settled = true;
  for (const NodeRecord& root : db.roots) {
    t.walk(root, 1);
    settled = settled && entryOrderIsSettled(root);
  }
  f.add("nodes", t.nodes);
  f.add("entries", t.entries);
  f.add("entriesWithChild", t.withChild);
  f.add("leafEntries", t.entries - t.withChild);
  f.add("elseSubtrees", t.elses);
  f.add("nodesWithSeveralEntries", t.multiEntryNodes);
  f.add("maxDepth", t.maxDepth);
  f.add("maxIdsPerEntry", t.maxIds);
  f.add("distinctIdsUsed", t.ids.size());
  // Compares both ways: a record that no tree uses and a used id without a record each give "no".
  f.flag("idsUsedEqualRecordIds", t.ids == recordIds);
  f.flag("hashKeysLowercasedZero", t.lowercasedZero);
  f.flag("existsOnPathWithOneKeyZeroEntry", t.existsAsPromised);
  f.flag("entriesInWrittenOrder", settled);
  static const char* typeNames[] = {"", "Exists", "IsHash", "PartCountIs", "PartHasLength",
                                    "HasHashOnPosition", "PartPrefix", "PartSuffix",
                                    "PartSubstring"};
  for (const auto& [type, n] : t.types) {
    std::string parts;
    for (uint8_t p : t.partsOfType[type]) {
      if (!parts.empty()) parts += ',';
      parts += partName(p);
    }
    f.add(std::string("nodes") + typeNames[type], std::to_string(n) + " on " + parts);
  }
  f.add("rootsEnd", db.end);
}

}  // namespace

std::vector<SectionFigure> measureSection(uint32_t sectionId, std::span<const uint8_t> payload) {
  Figures f(sectionId, payload);
  f.add("size", payload.size());
  // An empty section is an absent one, which the module loads as such:
  // there is nothing more to measure, and nothing wrong.
  if (payload.empty() && sectionId >= 1 && sectionId <= 8) return f.take();
  try {
    switch (sectionId) {
      case 1: signatureTable(f); break;
      case 2: blockHeader(f); break;
      case 3: urlTable(f); break;
      case 4:
      case 5: digestList(f); break;
      case 6: groupFilter(f); break;
      case 7: ruleDatabase(f); break;
      case 8: f.flag("beginsDRS_", f.magic("DRS_")); break;
      // Thrown inside the try, so an unknown id ends as an "error" figure, even with an empty
      // payload.
      default: throw std::runtime_error("no section " + std::to_string(sectionId));
    }
  } catch (const std::exception& e) {
    f.add("error", e.what());
  }
  return f.take();
}

std::string formatFigures(const std::vector<SectionFigure>& figures) {
  std::string out;
  for (const SectionFigure& fig : figures) {
    out += std::to_string(fig.sectionId) + " " + fig.name + " " + fig.value + "\n";
  }
  return out;
}

}  // namespace urldb::dbtools
