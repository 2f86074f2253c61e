// Pieces the URL decomposer's general parser and its common path share:
// the percent-encode sets of the URL standard as one bit per set for every
// byte, dot-segment recognition, and the component list of a part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "urldb/abi.h"

namespace urldb::client::url_detail {

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

constexpr bool inSetSlow(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return inSetSlow(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return inSetSlow(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return inSetSlow(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
  }
  return false;
}

// One bit per encode set for every byte, computed at compile time.
struct EncodeTable {
  uint8_t bits[256];
  constexpr EncodeTable() : bits{} {
    for (int c = 0; c < 256; ++c)
      for (int set = 0; set <= int(EncodeSet::Userinfo); ++set)
        if (inSetSlow((unsigned char)c, EncodeSet(set))) bits[c] |= uint8_t(1u << set);
  }
};
inline constexpr EncodeTable kEncodeTable;

inline bool inSet(unsigned char c, EncodeSet set) { return (kEncodeTable.bits[c] >> int(set)) & 1; }

inline constexpr char kUpperHex[] = "0123456789ABCDEF";

inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 0x20) : c; }

inline bool equalsLower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (lowerAscii(s[i]) != lower[i]) return false;
  return true;
}
// "." and ".." segments, also written with %2e.
inline bool isSingleDot(std::string_view s) { return s == "." || equalsLower(s, "%2e"); }
inline bool isDoubleDot(std::string_view s) {
  return s == ".." || equalsLower(s, ".%2e") || equalsLower(s, "%2e.") || equalsLower(s, "%2e%2e");
}

// Appends the component [start, start + size) unless the list is full or
// the component too long for its size byte; then the list is truncated
// there and false comes back.
inline bool addComponent(PartComponents& part, size_t start, size_t size) {
  if (size > 255 || part.componentCount == URLDB_MAX_COMPONENTS) {
    part.truncated = 1;
    return false;
  }
  part.components[part.componentCount++] = ComponentSpan{uint16_t(start), uint8_t(size), 0};
  return true;
}

// Empties a part's header; its component spans are left as they are.
inline void clearPart(PartComponents& part) {
  part.whole = TextSpan{0, 0};
  part.componentCount = 0;
  part.unused0 = 0;
  part.truncated = 0;
  part.unused1 = 0;
}

}  // namespace urldb::client::url_detail
