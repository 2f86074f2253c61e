// Hosts files and plain domain lists, one line at a time.
//
//   0.0.0.0 host [host ...]     any IPv4 or IPv6 address, then host names
//   127.0.0.1 host
//   host                        a plain domain list
//   # comment                   also after the names
//
// Each name becomes the filter "||name^": the name and every subdomain of
// it, as filter engines read hosts files. A name with a capital letter is
// skipped: uBlock Origin, which reads hosts files, ignores such names,
// while the same name as a filter matches. Names of the machine itself
// (localhost, broadcasthost, ip6-localhost, ...) and the address names
// "0.0.0.0" are skipped as reserved.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rules/filter_line.h"

namespace urldb::rules {

struct HostsEntry {
  std::string host;  // normalized, or empty when skipped
  SkipReason reason{SkipCategory::malformed, {}};
};

struct HostsLine {
  LineKind kind = LineKind::blank;  // blank, comment, filter (see entries) or skipped
  std::vector<HostsEntry> entries;  // one per name when kind is filter
  SkipReason reason{SkipCategory::malformed, {}};
};

HostsLine parseHostsLine(std::string_view line);

}  // namespace urldb::rules
