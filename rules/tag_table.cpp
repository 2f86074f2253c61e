/*
 * Keeps declared id ranges as disjoint runs in an ordered map and turns them into the section's
 * record table. Declaring checks the whole range against the runs first, then adds the parts still
 * missing and counts their ids if tagged. That count decides whether the table lists ids one by
 * one or as ranges.
 */
#include "rules/tag_table.h"

#include <string>

namespace urldb::rules {

std::optional<TagTable::Conflict> TagTable::declare(uint32_t first, uint32_t last, std::optional<uint8_t> tag,
                                                    const SourceLocation& where) {
  // Runs that overlap first..last: from the one holding `first` (or the
  // next one) while they start at or before `last`.
  auto it = runs_.upper_bound(first);
  if (it != runs_.begin() && std::prev(it)->second.last >= first) --it;
  std::vector<std::pair<uint32_t, uint32_t>> gaps;  // parts of first..last not yet declared
  // 64 bits wide, so that stepping past a run ending at 4294967295 does not wrap to 0.
  uint64_t at = first;
  for (auto scan = it; scan != runs_.end() && scan->first <= last; ++scan) {
    if (scan->second.tag != tag) {
      // The map is still untouched here, since gaps are only collected until the whole range has
      // passed.
      return Conflict{std::max(first, scan->first), scan->second};
    }
    // With 1 to 10 and 20 to 30 under tag 3, declaring 5 to 25 with tag 3 leaves the gap 11 to 19.
    if (scan->first > at) gaps.emplace_back(uint32_t(at), scan->first - 1);
    at = uint64_t(scan->second.last) + 1;
  }
  if (at <= last) gaps.emplace_back(uint32_t(at), last);
  for (const auto& [from, to] : gaps) {
    if (tag) tagged_ += uint64_t(to) - from + 1;
    // Joined to a neighbour of the same tag that ends just before.
    auto next = runs_.lower_bound(from);
    if (next != runs_.begin()) {
      auto prev = std::prev(next);
      if (prev->second.tag == tag && uint64_t(prev->second.last) + 1 == from) {
        prev->second.last = to;
        // The gap may also touch the run after it: 11 to 19 then makes 1 to 30 a single run.
        if (next != runs_.end() && next->second.tag == tag && uint64_t(to) + 1 == next->first) {
          prev->second.last = next->second.last;
          runs_.erase(next);
        }
        continue;
      }
    }
    if (next != runs_.end() && next->second.tag == tag && uint64_t(to) + 1 == next->first) {
      // A map key cannot change in place, so the run is put back under its new first id.
      Run run = next->second;
      runs_.erase(next);
      runs_.emplace(from, run);
      continue;
    }
    runs_.emplace(from, Run{to, tag, where});
  }
  return std::nullopt;
}

const TagTable::Run* TagTable::find(uint32_t id) const {
  auto it = runs_.upper_bound(id);
  if (it == runs_.begin()) return nullptr;
  --it;
  return it->second.last >= id ? &it->second : nullptr;
}

uint32_t TagTable::firstTagged() const {
  for (const auto& [first, run] : runs_)
    if (run.tag) return first;
  return UINT32_MAX;
}

const TagTable::Run* TagTable::untaggedAbove(uint32_t id, uint32_t* first) const {
  for (auto it = runs_.upper_bound(id); it != runs_.end(); ++it) {
    if (!it->second.tag) {
      *first = it->first;
      return &it->second;
    }
  }
  return nullptr;
}

std::vector<RuleTag> TagTable::expanded() const {
  std::vector<RuleTag> out;
  if (tagged_ > kMaxRecords) return out;
  out.reserve(size_t(tagged_));
  for (const auto& [first, run] : runs_) {
    if (!run.tag) continue;
    for (uint64_t id = first; id <= run.last; ++id) out.push_back({uint32_t(id), *run.tag});
  }
  return out;
}

TagRecords TagTable::records() const {
  if (tagged_ <= kMaxRecords) return tagRecords(expanded());
  TagRecords out;
  out.ranges = true;
  for (const auto& [first, run] : runs_) {
    if (!run.tag) continue;
    // Untagged and undeclared ids between runs start no record: 1 to 4 and 9 to 12 with tag 3,
    // then 13 to 70000 with tag 5, give records at 1 and 13.
    if (out.records.empty() || out.records.back().tag != *run.tag) out.records.push_back({first, *run.tag});
  }
  if (out.records.size() > kMaxRecords) {
    throw RuleSectionError(std::to_string(tagged_) + " rules need " + std::to_string(out.records.size()) +
                           " tag ranges, more than the 65535 records a section holds: group the ids by tag "
                           "(number the rules of one tag consecutively)");
  }
  return out;
}

}  // namespace urldb::rules
