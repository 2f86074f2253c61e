// Why an importer left a source line out of the rule trees.
//
// Every line that is not blank or a comment either becomes rules or is
// skipped with one of these reasons; nothing is ever compiled into rules
// that match more or fewer URLs than the line does. The summary counts the
// category; the report gives the detail beside the line.
#pragma once

#include <string>
#include <string_view>

namespace urldb::rules {

enum class SkipCategory {
  cosmetic,      // element hiding, scriptlets, HTML filtering
  options,       // "$..." options that need a request context
  regex,         // "/.../" regular expressions
  wildcard,      // "*" inside a pattern
  unanchored,    // a pattern that may match anywhere in the URL
  host,          // the host part is not a plain ASCII host name
  hostEnd,       // the host is not closed by "^" or "/", or "^" is followed by a digit
  separator,     // "^" inside a path, or together with "|"
  path,          // a path trees cannot test exactly (empty or dot segment, escaped byte, query)
  anchor,        // a "|" anchor on anything but "http://" or "https://" and a host
  malformed,     // control bytes, an over-long line, a hosts line that is not an address and names
  reserved,      // a hosts entry for the machine itself (localhost, broadcasthost, ...)
  capacity,      // the trees would need more roots than a section holds
};

// The word the summary and the report use: "cosmetic", "options", ...
std::string_view categoryName(SkipCategory category);

struct SkipReason {
  SkipCategory category;
  std::string detail;  // one short lowercase phrase: "option third-party", "regular expression"
};

}  // namespace urldb::rules
