// Reading and freeing a RuleIdList that the module filled.
//
// Matching appends one element per id, each a block from host code 100, so
// the list's owner frees every element through the same host (code 101).
#pragma once

#include <cstdint>
#include <vector>

#include "urldb/abi.h"

namespace urldb::client {

// The ids from first to last.
std::vector<uint32_t> idsOf(const RuleIdList& list);

// Frees every element through the host's code 101 and empties the list.
void freeRuleIdList(RuleIdList& list, HostServiceFn hostService);

}  // namespace urldb::client
