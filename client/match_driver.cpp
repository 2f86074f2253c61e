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

// Moves the ids of `result` into `hits` with their tags, freeing each
// element through the host as it is read: one walk over the list, where
// reading it and then freeing it took two. Should appending to `hits`
// throw, the elements not yet freed are freed on the way out.
template <class TagOf>
void takeHits(RuleIdList& result, HostServiceFn hostService, std::vector<RuleHit>& hits, TagOf tagOf) {
  struct FreeRest {
    RuleIdLink* link;
    HostServiceFn hostService;
    ~FreeRest() {
      if (link == nullptr) return;
      RuleIdList rest{link, nullptr, 0};
      freeRuleIdList(rest, hostService);
    }
  } rest{result.first, hostService};
  result = RuleIdList{};
  while (rest.link != nullptr) {
    RuleIdLink* const link = rest.link;
    RuleIdElement* const element = elementOfLink(link);
    const uint32_t id = element->id;
    hits.push_back(RuleHit{id, tagOf(id)});
    rest.link = link->next;
    hostService(URLDB_HOST_FREE, element);
  }
}

}  // namespace

void matchUrl(const RuleDatabase& database, const DecomposedUrl& url, HostServiceFn hostService,
              std::vector<RuleHit>& hits, std::span<const uint8_t> roots) {
  RuleIdList result{};
  runRoots(database, url, roots, result);
  if (result.first == nullptr) return;
  const bool ranges = hasTagRanges(database);
  takeHits(result, hostService, hits, [&](uint32_t id) {
    const std::optional<uint8_t> tag = tagOf(database, id, ranges);
    return tag ? int16_t(*tag) : int16_t(-1);
  });
}

void matchUrl(const RuleDatabase& database, const TagTable& tags, const DecomposedUrl& url,
              HostServiceFn hostService, std::vector<RuleHit>& hits, std::span<const uint8_t> roots) {
  RuleIdList result{};
  runRoots(database, url, roots, result);
  if (result.first != nullptr) takeHits(result, hostService, hits, [&](uint32_t id) { return tags.tagOf(id); });
}

}  // namespace urldb::client
