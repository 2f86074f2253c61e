#include "client/match_driver.h"

#include "client/rule_id_list.h"

namespace urldb::client {

std::optional<uint8_t> tagOf(const RuleDatabase& database, uint32_t ruleId) {
  const OrderedSetElement* element = database.recordSet.root;
  while (element != nullptr) {
    const auto* record = reinterpret_cast<const RuleRecord*>(element);
    if (ruleId < record->ruleId) element = element->left;
    else if (ruleId > record->ruleId) element = element->right;
    else return record->tag;
  }
  return std::nullopt;
}

void matchUrl(const RuleDatabase& database, const DecomposedUrl& url, HostServiceFn hostService,
              std::vector<RuleHit>& hits, std::span<const uint8_t> roots) {
  RuleIdList result{};
  auto run = [&](uint32_t index) {
    if (index >= database.rootCount || database.roots == nullptr) return;
    const RuleNode* root = database.roots[index];
    if (root != nullptr) root->ops->match(root, url.text.data(), &url.parts, &result);
  };
  if (roots.empty()) {
    for (uint32_t i = 0; i < database.rootCount; ++i) run(i);
  } else {
    for (uint8_t index : roots) run(index);
  }
  for (const RuleIdLink* link = result.first; link != nullptr; link = link->next) {
    const uint32_t id = reinterpret_cast<const RuleIdElement*>(reinterpret_cast<const char*>(link) -
                                                               offsetof(RuleIdElement, link))->id;
    const std::optional<uint8_t> tag = tagOf(database, id);
    hits.push_back(RuleHit{id, tag ? int16_t(*tag) : int16_t(-1)});
  }
  if (result.first != nullptr) freeRuleIdList(result, hostService);
}

}  // namespace urldb::client
