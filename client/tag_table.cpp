#include "client/tag_table.h"

#include <algorithm>

#include "client/match_driver.h"

namespace urldb::client {
namespace {

// Records whose ids all lie below this go into the dense table (two bytes
// an id), ranges spread over the ids they cover; larger ids are searched.
constexpr uint32_t kMaxDense = 1u << 21;

// In-order walk without recursion (the set's depth is small, but the walk
// must not depend on it).
template <class Visit>
void forEachRecord(const OrderedSet& set, Visit visit) {
  const OrderedSetElement* e = set.root;
  if (e == nullptr) return;
  while (e->left != nullptr) e = e->left;
  while (e != nullptr) {
    visit(*reinterpret_cast<const RuleRecord*>(e));
    if (e->right != nullptr) {
      e = e->right;
      while (e->left != nullptr) e = e->left;
    } else {
      const OrderedSetElement* child = e;
      e = e->parent;
      while (e != nullptr && e->right == child) {
        child = e;
        e = e->parent;
      }
    }
  }
}

}  // namespace

TagTable::TagTable(const RuleDatabase& database) : ranges_(hasTagRanges(database)) {
  forEachRecord(database.recordSet, [&](const RuleRecord& record) {
    ids_.push_back(record.ruleId);
    tags_.push_back(record.tag);
  });
  if (ids_.empty() || ids_.back() < kMaxDense) {
    // A hit's tag is then one read of a table that stays small, where a
    // search down a large id list takes a cache miss per step.
    denseOnly_ = true;
    dense_.assign(ids_.empty() ? 0 : size_t(ids_.back()) + 1, int16_t(-1));
    for (size_t i = 0; i < ids_.size(); ++i) {
      const size_t end = ranges_ && i + 1 < ids_.size() ? ids_[i + 1] : size_t(ids_[i]) + 1;
      for (size_t id = ids_[i]; id < end; ++id) dense_[id] = tags_[i];
    }
    if (ranges_ && !ids_.empty()) past_ = tags_.back();
    ids_.clear();
    tags_.clear();
  }
}

int16_t TagTable::searchTag(uint32_t ruleId) const {
  // The first record above ruleId; the one before it is at or below.
  const auto above = std::upper_bound(ids_.begin(), ids_.end(), ruleId);
  if (above == ids_.begin()) return -1;
  const size_t at = size_t(above - ids_.begin()) - 1;
  if (ids_[at] == ruleId || ranges_) return tags_[at];
  return -1;
}

}  // namespace urldb::client
