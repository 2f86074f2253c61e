// The judgement of a rules file's expect lines: each URL is matched (by a
// caller that holds the database the rules were compiled into) and every
// line that the answer does not bear out becomes an error at its place.
//
//   expect "URL" hits IDS    holds when every listed id is among the hits
//   expect "URL" misses IDS  holds when none of them is
//
// The messages show the hits as `urldb match` prints them: in the order
// matching yields them, an id reached along two paths twice.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/diagnostics.h"
#include "rules/syntax_tree.h"

namespace urldb::rules {

// Matches one URL: true with the ids it yields in `ids` (cleared first),
// or false with `reason` when the URL does not decompose.
using ExpectationMatcher = std::function<bool(std::string_view url, std::vector<uint32_t>& ids, std::string& reason)>;

// True when the SDK decomposes `url` as a caller decomposes a URL it
// matches; else false with the decomposer's reason.
bool decomposesForMatching(std::string_view url, std::string& reason);
// The error of an expect line whose URL does not decompose.
std::string unmatchableUrlMessage(std::string_view url, std::string_view reason);

// Matches every expectation in order and reports each that fails (or whose
// URL does not decompose) in `diagnostics`; the caret stands under the
// first id at fault, or under the URL.
void checkExpectations(const std::vector<Expectation>& expectations, const ExpectationMatcher& match,
                       Diagnostics& diagnostics);

}  // namespace urldb::rules
