// Why a URL hits: matching re-traced over a loaded rule database (kind 5),
// node by node as the module matches, recording for every id it yields the
// conditions from the tree's root that led to it, in the rule language's
// words. What `urldb match --explain` prints.
//
// Keys are shown as the URL's own text where the probe that hit took one
// ("host is \"gate.example\""); a step into an else branch names the test
// whose entries all missed ("else of path segment 1 starts with 5 bytes").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/url_decomposer.h"
#include "urldb/abi.h"

namespace urldb::rules {

struct TracedHit {
  uint32_t id = 0;
  std::vector<std::string> conditions;  // root first
};

// Every id that matching all roots in order yields, in the same order,
// each with its chain. The tree is only read.
std::vector<TracedHit> traceMatch(const RuleDatabase& database, const client::DecomposedUrl& url);

}  // namespace urldb::rules
