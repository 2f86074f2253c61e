/*
 * Turns rule map entries into text and back, and looks them up by rule id. Writing sorts and
 * escapes the entries in formatRuleMap, then replaces the target file as a whole. Reading loads
 * the whole file, and parseRuleMap splits, checks and unescapes it line by line into a RuleMap.
 * The two escape helpers must stay inverses of each other, because raw tabs and line ends carry
 * the structure of the text.
 */
#include "rules/rule_map.h"

#include <algorithm>

#include "files/file_reading.h"
#include "files/file_replacing.h"
#include "rules/text_lines.h"
#include "text/ascii.h"
#include "text/printable.h"

namespace urldb::rules {
namespace {

constexpr std::string_view kHeader = "urldb rule map 1";

void appendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : s) {
    // Unsigned, so that bytes from 0x80 up pass through unescaped; as negative chars they would
    // compare below 0x20.
    auto b = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      // A line feed (0x0A) has high digit 0 and low digit A and becomes \x0A, so no entry spans
      // two lines.
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.push_back(c);
    }
  }
}

// On failure `out` may hold the part decoded so far, so callers use it only after true.
bool unescape(std::string_view s, std::string& out) {
  using urldb::text::hexValue;
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 1 >= s.size()) return false;
    char c = s[++i];
    if (c == '\\') {
      out.push_back('\\');
    } else if (c == 't') {
      out.push_back('\t');
    } else if (c == 'x' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      // Both digits are known to exist and be valid here: \x1F gives 1 * 16 + 15 = 31.
      out.push_back(char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

bool parseNumber(std::string_view s, uint32_t& value) {
  // Ten digits are enough for 4294967295, and no ten-digit number overflows the uint64_t sum, so
  // the range test can wait until after the loop. Leading zeros count towards the ten.
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  value = uint32_t(v);
  return true;
}

}  // namespace

RuleMap::RuleMap(std::vector<RuleMapEntry> entries) : entries_(std::move(entries)) {
  // find() does a binary search and depends on this order. Entries with equal ids keep the order
  // given, so find() returns the first of them.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const RuleMapEntry& a, const RuleMapEntry& b) { return a.id < b.id; });
}

const RuleMapEntry* RuleMap::find(uint32_t id) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                             [](const RuleMapEntry& e, uint32_t v) { return e.id < v; });
  return it != entries_.end() && it->id == id ? &*it : nullptr;
}

std::string formatRuleMap(std::span<const RuleMapEntry> entries) {
  // Sorting pointers leaves the caller's entries as they are and copies none of their strings.
  std::vector<const RuleMapEntry*> sorted;
  sorted.reserve(entries.size());
  for (const RuleMapEntry& e : entries) sorted.push_back(&e);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const RuleMapEntry* a, const RuleMapEntry* b) { return a->id < b->id; });
  std::string out(kHeader);
  out.push_back('\n');
  for (const RuleMapEntry* e : sorted) {
    out += std::to_string(e->id);
    out.push_back('\t');
    appendEscaped(out, e->source);
    out.push_back(':');
    out += std::to_string(e->line);
    out.push_back('\t');
    appendEscaped(out, e->text);
    out.push_back('\n');
  }
  return out;
}

std::optional<RuleMap> parseRuleMap(std::string_view text, std::string& error) {
  std::vector<RuleMapEntry> entries;
  TextLines lines(text);
  std::string_view line;
  bool sawHeader = false;
  while (lines.next(line)) {
    auto fail = [&](const std::string& what) {
      error = "line " + std::to_string(lines.number()) + ": " + what;
      return std::nullopt;
    };
    if (!sawHeader) {
      if (line != kHeader) return fail("not a rule map (expected \"" + std::string(kHeader) + "\")");
      sawHeader = true;
      continue;
    }
    if (line.empty()) continue;
    // Fields are split before unescaping, while a tab inside a source is still written as a
    // backslash and a letter and cannot pass for a separator.
    size_t tab1 = line.find('\t');
    size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) return fail("expected id, source:line and text separated by tabs");
    RuleMapEntry entry;
    if (!parseNumber(line.substr(0, tab1), entry.id)) return fail("bad rule id");
    std::string_view where = line.substr(tab1 + 1, tab2 - tab1 - 1);
    // The last colon counts, since a path may hold colons itself: "C:/a.txt:12" gives "C:/a.txt"
    // and 12.
    size_t colon = where.rfind(':');
    if (colon == std::string_view::npos || !parseNumber(where.substr(colon + 1), entry.line))
      return fail("bad source:line");
    if (!unescape(where.substr(0, colon), entry.source) || !unescape(line.substr(tab2 + 1), entry.text))
      return fail("bad escape");
    // Ids must rise strictly, so a repeated id is refused too.
    if (!entries.empty() && entries.back().id >= entry.id) return fail("rule ids out of order");
    entries.push_back(std::move(entry));
  }
  // Only input that yields no line gets here, as a wrong first line has already failed above.
  if (!sawHeader) {
    error = "empty file, not a rule map";
    return std::nullopt;
  }
  return RuleMap(std::move(entries));
}

bool writeRuleMapFile(const std::string& path, std::span<const RuleMapEntry> entries, std::string& error) {
  const std::string text = formatRuleMap(entries);
  return files::replaceFile(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), error);
}

std::optional<RuleMap> readRuleMapFile(const std::string& path, std::string& error) {
  std::string text;
  if (const files::ReadFailure failure = files::readWholeFile(path, text); failure != files::ReadFailure::none) {
    error = failure == files::ReadFailure::cannotOpen
                ? "cannot open " + urldb::text::inQuotes(path)
                : urldb::text::printable(path) + ": " + files::readFailureText(failure) + ", not a rule map";
    return std::nullopt;
  }
  std::optional<RuleMap> map = parseRuleMap(text, error);
  if (!map) error = urldb::text::printable(path) + ": " + error;
  return map;
}

}  // namespace urldb::rules
