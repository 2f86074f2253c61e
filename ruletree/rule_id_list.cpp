/*
 * Builds, copies, counts and frees lists of rule ids. Both ways of appending end in linkAtEnd and
 * differ in where the element comes from: appendId allocates a block for each id, while
 * appendIdsInPlace fills room its caller provides. releaseIds hands each element back to the host
 * singly, so it suits only lists built by appendId.
 */
#include "ruletree/rule_id_list.h"

#include "host/host_services.h"
#include "host/memory_ops.h"

namespace urldb {

namespace {

// Links `element`, its id set, at the end of `list`.
inline void linkAtEnd(::RuleIdList* list, ::RuleIdElement* element) {
  element->link.next = nullptr;
  // Taken before last moves on; in an empty list it is null, as the first element's prev must be.
  element->link.prev = list->last;
  if (list->last != nullptr) {
    list->last->next = &element->link;
  } else {
    list->first = &element->link;
  }
  list->last = &element->link;
  ++list->count;
}

}  // namespace

bool appendId(::RuleIdList* list, uint32_t id) {
  auto* element = static_cast<::RuleIdElement*>(host::allocate(sizeof(::RuleIdElement)));
  if (element == nullptr) return false;
  element->id = id;
  linkAtEnd(list, element);
  return true;
}

bool appendIds(::RuleIdList* destination, const ::RuleIdList* source) {
  // source must not be destination, or the walk would keep meeting the ids it has just appended.
  for (const ::RuleIdLink* l = source->first; l != nullptr; l = l->next) {
    if (!appendId(destination, elementOfLink(l)->id)) return false;
  }
  return true;
}

uint64_t countIds(const ::RuleIdList* list) {
  uint64_t n = 0;
  if (list == nullptr) return 0;
  for (const ::RuleIdLink* l = list->first; l != nullptr; l = l->next) ++n;
  return n;
}

void appendIdsInPlace(::RuleIdList* destination, ::RuleIdElement* elements,
                      const ::RuleIdList* source) {
  if (source == nullptr) return;
  for (const ::RuleIdLink* l = source->first; l != nullptr; l = l->next, ++elements) {
    elements->id = elementOfLink(l)->id;
    linkAtEnd(destination, elements);
  }
}

void releaseIds(::RuleIdList* list) {
  while (list->first != nullptr) {
    ::RuleIdLink* link = list->first;
    // The head moves on first, since the link lies inside the element about to be released.
    list->first = link->next;
    if (list->first != nullptr) list->first->prev = nullptr;
    if (list->count > 0) --list->count;
    host::release(elementOfLink(link));
  }
  list->last = nullptr;
}

}  // namespace urldb
