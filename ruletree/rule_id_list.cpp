#include "ruletree/rule_id_list.h"

#include "host/host_services.h"

namespace urldb {

bool appendId(::RuleIdList* list, uint32_t id) {
  auto* element = static_cast<::RuleIdElement*>(host::allocate(sizeof(::RuleIdElement)));
  if (element == nullptr) return false;
  element->id = id;
  element->link.next = nullptr;
  element->link.prev = list->last;
  if (list->last != nullptr) {
    list->last->next = &element->link;
  } else {
    list->first = &element->link;
  }
  list->last = &element->link;
  ++list->count;
  return true;
}

bool appendIds(::RuleIdList* destination, const ::RuleIdList* source) {
  for (const ::RuleIdLink* l = source->first; l != nullptr; l = l->next) {
    if (!appendId(destination, elementOfLink(l)->id)) return false;
  }
  return true;
}

void releaseIds(::RuleIdList* list) {
  while (list->first != nullptr) {
    ::RuleIdLink* link = list->first;
    list->first = link->next;
    if (list->first != nullptr) list->first->prev = nullptr;
    if (list->count > 0) --list->count;
    host::release(elementOfLink(link));
  }
  list->last = nullptr;
}

::RuleIdList* newIdList() {
  return static_cast<::RuleIdList*>(host::allocateZeroed(sizeof(::RuleIdList)));
}

void destroyIdList(::RuleIdList* list) {
  if (list == nullptr) return;
  releaseIds(list);
  host::release(list);
}

}  // namespace urldb
