#include "client/rule_id_list.h"

#include <cstddef>

namespace urldb::client {

namespace {
const RuleIdElement* elementOf(const RuleIdLink* link) {
  return reinterpret_cast<const RuleIdElement*>(reinterpret_cast<const char*>(link) -
                                                offsetof(RuleIdElement, link));
}
}  // namespace

std::vector<uint32_t> idsOf(const RuleIdList& list) {
  std::vector<uint32_t> ids;
  ids.reserve(list.count);
  for (const RuleIdLink* l = list.first; l != nullptr; l = l->next) ids.push_back(elementOf(l)->id);
  return ids;
}

void freeRuleIdList(RuleIdList& list, HostServiceFn hostService) {
  RuleIdLink* l = list.first;
  while (l != nullptr) {
    RuleIdLink* next = l->next;
    hostService(URLDB_HOST_FREE, const_cast<RuleIdElement*>(elementOf(l)));
    l = next;
  }
  list = RuleIdList{};
}

}  // namespace urldb::client
