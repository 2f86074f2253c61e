// How `urldb match` reports one URL: decomposing it, matching it against a
// loaded rule database and formatting the result as a text line or a JSON
// object. Shared by the argument and the streaming modes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/match_driver.h"
#include "client/tag_table.h"
#include "client/url_decomposer.h"
#include "rules/rule_map.h"

namespace urldb::cli {

struct MatchOutcome {
  bool rejected = false;
  bool matched = false;
};

// Per-thread scratch reused from URL to URL.
struct MatchScratch {
  client::DecomposedUrl url;
  std::vector<client::RuleHit> hits;
  std::string reason;
};

// What a report shows besides the canonical URL.
struct ReportStyle {
  bool json = false;
  bool verdict = false;  // the verdict (block, allow, none) instead of the hits
  bool explain = false;  // with verdict: every hit, named by the rule map when there is one
  bool conditions = false;  // without verdict: every hit with its conditions from the root
  const rules::RuleMap* map = nullptr;
};

// Matches `input` and appends its report to `out` (standard output) or,
// for a rejected URL in text mode, to `errors` (standard error). `tags` is
// the TagTable of `database`, read once for every URL matched over it.
// `where` names the URL's place: "line 12" or "argument 2".
//
// Text: "<canonical>\thit <id> tag <tag>\thit ..." or "<canonical>\tno match";
//       a rejected URL: "urldb: match: <where>: <reason>: <input>" on errors,
//       the input's bytes that are not printable escaped (cli/printable.h).
// JSON: {"line":12,"input":"...","url":"<canonical>","hits":[{"id":1,"tag":4}]}
//       or {"line":12,"input":"...","error":"<reason>"}; "argument" instead
//       of "line" for arguments; a tag not in recordSet is null.
// With verdict, see cli/verdict_report.h.
// With conditions (match --explain), text adds one line per hit,
//   "\thit <id> tag <tag>: <condition> > <condition> > ...",
// the conditions from the tree's root down in the rule language's words
// (rules/match_trace.h), and JSON adds "explain":[{"id":1,"conditions":[...]}].
MatchOutcome reportUrl(const RuleDatabase& database, const client::TagTable& tags, HostServiceFn hostService,
                       std::string_view input,
                       const char* whereKind, uint64_t whereNumber, const ReportStyle& style,
                       MatchScratch& scratch, std::string& out, std::string& errors);

// `s` as a JSON string literal; invalid UTF-8 bytes become U+FFFD.
void appendJsonString(std::string& out, std::string_view s);
// The decimal digits of `v`, without a temporary string.
void appendNumber(std::string& out, uint64_t v);
// A hit's tag as a number, or `none` for a tag not in recordSet.
void appendTag(std::string& out, int16_t tag, std::string_view none);
// The opening of a hit's JSON object, {"id":N,"tag":T (T null for none),
// for the caller to add its own fields and the closing brace.
void appendJsonHitHead(std::string& out, const client::RuleHit& hit);
// The opening every JSON report shares: {"<whereKind>":<whereNumber>,"input":"..."
void appendJsonHead(std::string& out, const char* whereKind, uint64_t whereNumber, std::string_view input);

}  // namespace urldb::cli
