/*
 * Puts one node test and one entry key into a line of rule text. conditionText writes the part's
 * name first, then lets the node type choose the wording and which key fields count: the hash with
 * its case flag, or the key byte alone. Hash and position wording come from the file-local
 * helpers, so every hash-keyed form reads alike.
 */
#include "rules/condition_text.h"

#include <cstdio>

#include "urldb/abi.h"

namespace urldb::rules {

namespace {

std::string hex64(uint64_t v) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%016llx", static_cast<unsigned long long>(v));
  return buffer;
}

// A flag of 0 adds nothing and 1 has words of its own; another value is written as its number, so
// the text doesn't pass it off as 1.
std::string rawKey(const EntryKeyValue& key) {
  std::string s = "hash ";
  s += hex64(key.hash);
  if (key.lowercased == 1) {
    s += " ignoring case";
  } else if (key.lowercased != 0) {
    s += " lowercased ";
    s += std::to_string(key.lowercased);
  }
  return s;
}

// POS, POS to END, or POS over 0 places.
std::string positions(int position, unsigned count) {
  std::string s = std::to_string(position);
  if (count == 1) return s;
  // Without this case the end formula would give a backward run: position 1 over 0 places would
  // read "1 to 0".
  if (count == 0) return s + " over 0 places";
  // The end is inclusive, and negative positions run away from zero: 2 over 3 places is "2 to 4",
  // -1 over 3 places is "-1 to -3".
  const int end = position >= 0 ? position + int(count) - 1 : position - int(count) + 1;
  s += " to ";
  s += std::to_string(end);
  return s;
}

}  // namespace

std::string partText(uint8_t part) {
  switch (part) {
    case URLDB_PART_USERNAME: return "username";
    case URLDB_PART_HOSTNAME: return "host";
    case URLDB_PART_PATH: return "path";
    case URLDB_PART_PARAMETERS: return "query";
    case URLDB_PART_FRAGMENT: return "fragment";
    default: return "part " + std::to_string(part);
  }
}

std::string unitText(uint8_t part, bool plural) {
  std::string s;
  switch (part) {
    case URLDB_PART_HOSTNAME: s = "label"; break;
    case URLDB_PART_PATH: s = "segment"; break;
    case URLDB_PART_PARAMETERS: s = "parameter"; break;
    default: s = "component";
  }
  if (plural) s += 's';
  return s;
}

std::string conditionText(const NodeTest& t, const EntryKeyValue& key) {
  std::string s = partText(t.part);
  s += ' ';
  switch (t.type) {
    case URLDB_NODE_EXISTS:
      s += key.keyByte != 0 ? "is present" : "is absent";
      break;
    case URLDB_NODE_IS_HASH:
      s += "is ";
      s += rawKey(key);
      break;
    case URLDB_NODE_PART_COUNT_IS:
      s += "has ";
      s += std::to_string(key.keyByte);
      s += ' ';
      s += unitText(t.part, key.keyByte != 1);
      break;
    case URLDB_NODE_PART_HAS_LENGTH:
      s += unitText(t.part, false);
      s += ' ';
      s += std::to_string(t.position);
      s += " has length ";
      s += std::to_string(key.keyByte);
      break;
    case URLDB_NODE_HAS_HASH_ON_POSITION:
      // The length counts whole components here, but window bytes in the default case.
      s += std::to_string(t.length);
      s += ' ';
      s += unitText(t.part, t.length != 1);
      s += " at ";
      s += positions(t.position, t.positionCount);
      s += " is ";
      s += rawKey(key);
      break;
    // Types without a case above end up here, and whatever is neither prefix nor suffix reads as
    // "contains".
    default: {
      s += unitText(t.part, false);
      s += ' ';
      s += positions(t.position, t.positionCount);
      s += t.type == URLDB_NODE_PART_PREFIX ? " starts with " : t.type == URLDB_NODE_PART_SUFFIX ? " ends with " : " contains ";
      s += std::to_string(t.length);
      s += t.length == 1 ? " byte " : " bytes ";
      s += rawKey(key);
    }
  }
  return s;
}

}  // namespace urldb::rules
