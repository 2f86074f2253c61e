// How `urldb match --verdict` reports one URL (client/verdict.h decides).
//
// Text: "<canonical URL>\t<verdict>", the verdict block, allow or none.
// With --explain one more line per hit, in the order matching found them:
//   "\thit <id> tag <tag> <kind> <source>:<line> <rule text>"
// where <kind> is block, allow, or "-" for a tag without verdict meaning,
// followed by " (not met)" when the URL does not meet the tag's further
// conditions so that the hit does not count; the source and the rule text
// come from the rule map and are left out for an id the map does not
// hold (or without a map).
// JSON: {"line":1,"input":"...","url":"...","verdict":"block"} and with
// --explain "hits":[{"id":1,"tag":1,"counts":true,"source":"list.txt:12",
// "rule":"||example.test^"}] ("source" and "rule" only from the map).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/match_report.h"

namespace urldb::cli {

void appendVerdictReport(const ReportStyle& style, const client::DecomposedUrl& url,
                         std::span<const client::RuleHit> hits, const char* whereKind, uint64_t whereNumber,
                         std::string_view input, std::string& out);

}  // namespace urldb::cli
