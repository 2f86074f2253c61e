/*
 * Follows the links of a filled list from the first, to copy the ids out or to free the elements.
 */
#include "client/rule_id_list.h"

namespace urldb::client {

std::vector<uint32_t> idsOf(const RuleIdList& list) {
  std::vector<uint32_t> ids;
  ids.reserve(list.count);
  for (const RuleIdLink* l = list.first; l != nullptr; l = l->next) ids.push_back(elementOfLink(l)->id);
  return ids;
}

void freeRuleIdList(RuleIdList& list, HostServiceFn hostService) {
  RuleIdLink* l = list.first;
  while (l != nullptr) {
    // The link lies inside the element, so it must be read before the free.
    RuleIdLink* next = l->next;
    hostService(URLDB_HOST_FREE, elementOfLink(l));
    l = next;
  }
  list = RuleIdList{};
}

}  // namespace urldb::client
