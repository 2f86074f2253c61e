// The rule map: a small text file beside a compiled container (FILE.map)
// that leads each rule id back to the source line it came from.
//
//   urldb rule map 1
//   <id> TAB <source>:<line> TAB <text>
//   ...
//
// One line per id, ids ascending; <source> is the list's path as given to
// the compiler, <line> counts from 1, <text> the source line as written
// without its line end. In <source> and <text> a backslash is written
// "\\", a tab "\t" and any other byte below 0x20 or 0x7F as "\xNN"; every
// other byte stands as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace urldb::rules {

struct RuleMapEntry {
  uint32_t id = 0;
  std::string source;
  uint32_t line = 0;
  std::string text;
  bool operator==(const RuleMapEntry&) const = default;
};

class RuleMap {
 public:
  RuleMap() = default;
  explicit RuleMap(std::vector<RuleMapEntry> entries);  // sorted by id here

  const RuleMapEntry* find(uint32_t id) const;
  std::span<const RuleMapEntry> entries() const { return entries_; }

 private:
  std::vector<RuleMapEntry> entries_;
};

std::string formatRuleMap(std::span<const RuleMapEntry> entries);

// The entries of a map file's text, or std::nullopt with `error` saying
// which line is wrong and how.
std::optional<RuleMap> parseRuleMap(std::string_view text, std::string& error);

// Writes the map in place of `path` through a temporary file of a fresh name
// beside it (files/file_replacing.h); false with `error` set when that fails
// (nothing is left behind, `path` as it was).
bool writeRuleMapFile(const std::string& path, std::span<const RuleMapEntry> entries, std::string& error);
std::optional<RuleMap> readRuleMapFile(const std::string& path, std::string& error);

// The map file of a container file: the container's path with ".map".
inline std::string ruleMapPathFor(const std::string& containerPath) { return containerPath + ".map"; }

}  // namespace urldb::rules
