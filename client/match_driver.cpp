#include "client/match_driver.h"

#include "client/rule_id_list.h"
#include "client/tag_table.h"

namespace urldb::client {

bool hasTagRanges(const RuleDatabase& database) {
  const OrderedSetElement* element = database.keySet.root;
  while (element != nullptr) {
    const uint64_t key = reinterpret_cast<const RuleKeyElement*>(element)->key;
    if (URLDB_TAG_RANGES_KEY < key) element = element->left;
    else if (URLDB_TAG_RANGES_KEY > key) element = element->right;
    else return true;
  }
  return false;
}

std::optional<uint8_t> tagOf(const RuleDatabase& database, uint32_t ruleId) {
  return tagOf(database, ruleId, hasTagRanges(database));
}

std::optional<uint8_t> tagOf(const RuleDatabase& database, uint32_t ruleId, bool ranges) {
  // Exact: the record of ruleId. Ranges: the record with the greatest
  // ruleId at or below it.
  const RuleRecord* below = nullptr;
  const OrderedSetElement* element = database.recordSet.root;
  while (element != nullptr) {
    const auto* record = reinterpret_cast<const RuleRecord*>(element);
    if (ruleId < record->ruleId) {
      element = element->left;
    } else if (ruleId > record->ruleId) {
      below = record;
      element = element->right;
    } else {
      return record->tag;
    }
  }
  if (ranges && below != nullptr) return below->tag;
  return std::nullopt;
}

namespace {

// Runs the chosen roots into `result`. What every root's match needs is
// read into locals once: a root's match may not change the database, but
// the compiler cannot know that and would read it again after each call.
void runRoots(const RuleDatabase& database, const DecomposedUrl& url, std::span<const uint8_t> roots,
              RuleIdList& result) {
  const RuleNode* const* const table = database.roots;
  const uint32_t count = database.rootCount;
  if (table == nullptr) return;
  const char* const text = url.text.data();
  const UrlPartsRecord* const parts = &url.parts;
  RuleIdList* const out = &result;
  if (roots.empty()) {
    for (uint32_t i = 0; i < count; ++i) {
      const RuleNode* root = table[i];
      if (root != nullptr) root->ops->match(root, text, parts, out);
    }
    return;
  }
  for (const uint8_t index : roots) {
    if (index >= count) continue;
    const RuleNode* root = table[index];
    if (root != nullptr) root->ops->match(root, text, parts, out);
  }
}

uint32_t idOfLink(const RuleIdLink* link) {
  return reinterpret_cast<const RuleIdElement*>(reinterpret_cast<const char*>(link) -
                                                offsetof(RuleIdElement, link))->id;
}

}  // namespace

void matchUrl(const RuleDatabase& database, const DecomposedUrl& url, HostServiceFn hostService,
              std::vector<RuleHit>& hits, std::span<const uint8_t> roots) {
  RuleIdList result{};
  runRoots(database, url, roots, result);
  const bool ranges = result.first != nullptr && hasTagRanges(database);
  for (const RuleIdLink* link = result.first; link != nullptr; link = link->next) {
    const uint32_t id = idOfLink(link);
    const std::optional<uint8_t> tag = tagOf(database, id, ranges);
    hits.push_back(RuleHit{id, tag ? int16_t(*tag) : int16_t(-1)});
  }
  if (result.first != nullptr) freeRuleIdList(result, hostService);
}

void matchUrl(const RuleDatabase& database, const TagTable& tags, const DecomposedUrl& url,
              HostServiceFn hostService, std::vector<RuleHit>& hits, std::span<const uint8_t> roots) {
  RuleIdList result{};
  runRoots(database, url, roots, result);
  for (const RuleIdLink* link = result.first; link != nullptr; link = link->next) {
    const uint32_t id = idOfLink(link);
    hits.push_back(RuleHit{id, tags.tagOf(id)});
  }
  if (result.first != nullptr) freeRuleIdList(result, hostService);
}

}  // namespace urldb::client
