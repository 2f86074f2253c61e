/*
 * Maps each skip category to a fixed lowercase word held in a string literal, so the returned view
 * stays valid for the whole run.
 */
#include "rules/skip_reason.h"

namespace urldb::rules {

std::string_view categoryName(SkipCategory category) {
  switch (category) {
    case SkipCategory::cosmetic: return "cosmetic";
    case SkipCategory::options: return "options";
    case SkipCategory::regex: return "regex";
    case SkipCategory::wildcard: return "wildcard";
    case SkipCategory::unanchored: return "unanchored";
    case SkipCategory::host: return "host";
    case SkipCategory::hostEnd: return "host-end";
    case SkipCategory::separator: return "separator";
    case SkipCategory::path: return "path";
    case SkipCategory::anchor: return "anchor";
    case SkipCategory::malformed: return "malformed";
    case SkipCategory::reserved: return "reserved";
    case SkipCategory::capacity: return "capacity";
  }
  // Reached only by a value outside the enumerators; without a default case a compiler can warn
  // when a new category lacks its word.
  return "other";
}

}  // namespace urldb::rules
