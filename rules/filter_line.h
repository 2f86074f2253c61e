// The network-filter syntax of content-blocker filter lists, one line at a
// time, reduced to the forms that rule trees can test exactly.
//
// A line is blank, a comment ("!...", "[Adblock ...]", "# ..."), a filter
// in one of these forms, or skipped with a reason (rules/skip_reason.h):
//
//   ||host^              the host and every subdomain of it
//   ||host/path          the host or a subdomain, then a path that starts so
//   ||host^path          the same as ||host/path
//   |http://host/path    the URL starts so: that scheme, that host exactly
//   |https://host^       the URL starts with https:// and that host exactly
//   ...|                 the URL ends where the pattern ends (after a path)
//   ...path^             the path continues with a separator or ends
//   ...path?query        the path is exactly that, the query starts so
//   @@...                an exception to blocking
//
// Trailing "*" wildcards are dropped (they match anything, also nothing);
// any other "*", every option ("$match-case" too: the filter engines
// apply it to regular expressions only), regular expressions, unanchored
// patterns and cosmetic filters are skipped. Filters compare without
// case: hosts as URL parsers write them lowercase, paths as the engines do.
#pragma once

#include <string>
#include <string_view>

#include "rules/skip_reason.h"

namespace urldb::rules {

// Lines longer than this are skipped as malformed.
inline constexpr size_t kMaxFilterLineBytes = 8192;

enum class HostAnchor {
  domain,      // "||": the host or any subdomain
  startHttp,   // "|http://": the URL starts with the scheme and the host
  startHttps,  // "|https://"
};

struct FilterPattern {
  bool exception = false;   // "@@"
  HostAnchor anchor = HostAnchor::domain;
  std::string host;         // lowercase labels joined by "."
  // Empty: the host is closed by "^" (or, anchored at the start, by "^"
  // too). Otherwise the path the URL's path starts with, from its first
  // "/", case as written.
  std::string path;
  // After a "?" in the pattern: the path above is then the whole path and
  // the query (without its "?") starts with this text.
  bool hasQuery = false;
  std::string query;
  bool endAnchor = false;     // a trailing "|" after the path
  bool separatorEnd = false;  // a trailing "^" after the path
};

enum class LineKind { blank, comment, filter, skipped };

struct FilterLine {
  LineKind kind = LineKind::blank;
  FilterPattern pattern;  // when kind is filter
  SkipReason reason{SkipCategory::malformed, {}};  // when kind is skipped
};

FilterLine parseFilterLine(std::string_view line);

// Checks a host name as it appears in a filter or a hosts file and gives
// it lowercase; std::nullopt-like failure through `reason` (then the
// result is empty). Labels are ASCII letters, digits, "-" and "_",
// none empty; a host whose last label is numeric must be a dotted IPv4
// address as URL parsers write it.
std::string normalizedHost(std::string_view host, SkipReason& reason);

}  // namespace urldb::rules
