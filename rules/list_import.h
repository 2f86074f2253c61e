// Importing whole filter lists and hosts files onto rule trees.
//
// Lists are added one after another; finish() numbers the compiled rules
// and grows the trees. Rule ids are grouped by tag (every blocking rule of
// one tag, then the next tag, exceptions last), in list and line order
// inside a group, so that a section can describe ids by tag ranges. A
// line that names several hosts (hosts files) gives one rule per host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dbtools/section_encoders.h"
#include "rules/filter_conditions.h"
#include "rules/rule_map.h"
#include "rules/skip_reason.h"

namespace urldb::rules {

enum class ListFormat { adblock, hosts };

struct SkippedLine {
  std::string source;
  uint32_t line = 0;
  std::string text;
  SkipReason reason;
};

struct ImportedLists {
  std::vector<dbtools::NodeRecord> roots;        // entries not yet in settled order
  std::vector<dbtools::RuleRecordFields> records;  // one per rule id, ids ascending
  std::vector<RuleMapEntry> map;                 // one per rule id
  std::vector<SkippedLine> skipped;              // in list and line order
  size_t compiled = 0;                           // lines that gave rules

  // "N filters compiled, M skipped: options 12, cosmetic 40, regex 3"
  // (categories by count, most first; no colon part when nothing skipped).
  std::string summary() const;
};

class ListImporter {
 public:
  void addList(ListFormat format, const std::string& source, std::string_view text);
  ImportedLists finish(uint32_t firstId = 1);

 private:
  struct Pending {
    uint32_t order = 0;
    std::string source;
    uint32_t line = 0;
    std::string text;
    FilterPattern pattern;
    FilterConditions conditions;
  };
  void chooseChainForms();
  void addLineRules(const std::string& source, uint32_t line, std::string_view text,
                    const FilterPattern& pattern);

  std::vector<Pending> pending_;
  std::vector<SkippedLine> skipped_;
  uint32_t order_ = 0;
};

}  // namespace urldb::rules
