// The tags a rules file gives its ids, kept as runs of consecutive ids
// ("rules 1 to 4294967295 tag 3" costs one entry), with the place each
// was given, so a second, different tag for an id is reported with both.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "rules/diagnostics.h"
#include "rules/rule_section.h"

namespace urldb::rules {

class TagTable {
 public:
  struct Run {
    uint32_t last = 0;
    std::optional<uint8_t> tag;  // none: declared untagged
    SourceLocation where;
  };
  struct Conflict {
    uint32_t id = 0;
    Run earlier;
  };

  // Gives ids first..last the tag (none: untagged). Ids already given the
  // same keep it; the first id given something else is returned, and then
  // nothing of this declaration is kept.
  std::optional<Conflict> declare(uint32_t first, uint32_t last, std::optional<uint8_t> tag,
                                  const SourceLocation& where);

  // The run holding `id`, if any.
  const Run* find(uint32_t id) const;

  uint64_t taggedIds() const { return tagged_; }
  // The smallest tagged id (UINT32_MAX when none) and the first untagged
  // declaration above it, if any: with tag ranges it would take a tag.
  uint32_t firstTagged() const;
  const Run* untaggedAbove(uint32_t id, uint32_t* first) const;

  // Every tagged id with its tag, ascending; only when taggedIds() fits
  // the record table.
  std::vector<RuleTag> expanded() const;
  // The record table: exact records while the tagged ids fit, else tag
  // ranges, one per run of same-tag ids. Throws RuleSectionError when the
  // ranges do not fit either.
  TagRecords records() const;

 private:
  std::map<uint32_t, Run> runs_;  // by first id; runs never overlap
  uint64_t tagged_ = 0;
};

}  // namespace urldb::rules
