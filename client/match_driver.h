// The match driver: runs the rule trees of a loaded rule database (kind 5)
// over one decomposed URL and gives the rule ids it yields with their tags.
//
// Any number of threads may match over one loaded database at once, each
// with its own hits vector; the database must stay loaded (its descriptor
// held) while they do.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "client/url_decomposer.h"
#include "urldb/abi.h"
#include "urldb/tag_ranges.h"

namespace urldb::client {

class TagTable;

struct RuleHit {
  uint32_t id;
  int16_t tag;  // the id's tag in recordSet, -1 when recordSet has no record of it
  bool operator==(const RuleHit&) const = default;
};

// True when the key table holds URLDB_TAG_RANGES_KEY: recordSet then
// holds tag ranges (urldb/tag_ranges.h), not one record per id.
bool hasTagRanges(const RuleDatabase& database);

// The tag of `ruleId`, by a search down recordSet in place: the id's own
// record, or with tag ranges the range that holds it. Empty when none does.
// Each call also searches the key table for the tag-ranges marker: a
// caller that asks for many ids reads hasTagRanges once and uses the
// overload below, or reads the tags once into a TagTable (client/tag_table.h).
std::optional<uint8_t> tagOf(const RuleDatabase& database, uint32_t ruleId);
// The same with hasTagRanges(database) already known.
std::optional<uint8_t> tagOf(const RuleDatabase& database, uint32_t ruleId, bool ranges);

// Runs `match` on each chosen root in the order given (every root, in
// database order, when `roots` is empty; indices past rootCount are skipped)
// and appends the ids in the order matching yields them. The result
// elements the module allocates are freed through `hostService` (code 101)
// before this returns.
void matchUrl(const RuleDatabase& database, const DecomposedUrl& url, HostServiceFn hostService,
              std::vector<RuleHit>& hits, std::span<const uint8_t> roots = {});

// The same, with each hit's tag read from `tags`, a TagTable of this same
// database (client/tag_table.h): what a caller that matches many URLs over
// one loaded database uses.
void matchUrl(const RuleDatabase& database, const TagTable& tags, const DecomposedUrl& url,
              HostServiceFn hostService, std::vector<RuleHit>& hits, std::span<const uint8_t> roots = {});

}  // namespace urldb::client
