// The tags of a loaded rule database's ids in a flat table, read once, so
// that a match driver finds each hit's tag by one array read (or a binary
// search) rather than by a search down the database's record set, which
// takes a cache miss per level once the set is large.
//
// A TagTable answers exactly what tagOf (client/match_driver.h) answers for
// every id. It holds copies: it stays valid while its database stays loaded
// (the records never change), and must be read again after a reload.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "urldb/abi.h"

namespace urldb::client {

class TagTable {
 public:
  TagTable() = default;
  explicit TagTable(const RuleDatabase& database);

  // The tag of `ruleId`, -1 when it has none (RuleHit's reading).
  int16_t tagOf(uint32_t ruleId) const {
    if (denseOnly_) return ruleId < dense_.size() ? dense_[ruleId] : past_;
    return searchTag(ruleId);
  }
  bool ranges() const { return ranges_; }

 private:
  int16_t searchTag(uint32_t ruleId) const;

  bool ranges_ = false;
  bool denseOnly_ = false;
  // Records whose ids all lie below kMaxDense: the tag by id (-1: none),
  // up to the last record's id; past_ answers for every id above it (-1,
  // or with ranges the last range's tag).
  std::vector<int16_t> dense_;
  int16_t past_ = -1;
  // Otherwise the records in id order, searched.
  std::vector<uint32_t> ids_;
  std::vector<uint8_t> tags_;
};

}  // namespace urldb::client
