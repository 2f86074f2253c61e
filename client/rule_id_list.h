// Reading and freeing a RuleIdList that the module filled.
//
// Matching appends one element per id, each a block from host code 100, so
// the list's owner frees every element through the same host (code 101).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "urldb/abi.h"

namespace urldb::client {

// The element a list's link belongs to (the link lies inside it).
inline RuleIdElement* elementOfLink(RuleIdLink* link) {
  return reinterpret_cast<RuleIdElement*>(reinterpret_cast<char*>(link) - offsetof(RuleIdElement, link));
}
inline const RuleIdElement* elementOfLink(const RuleIdLink* link) {
  return elementOfLink(const_cast<RuleIdLink*>(link));
}

// The ids from first to last.
std::vector<uint32_t> idsOf(const RuleIdList& list);

// Frees every element through the host's code 101 and empties the list.
void freeRuleIdList(RuleIdList& list, HostServiceFn hostService);

}  // namespace urldb::client
