/*
 * Appends the report of one URL to the caller's string, as a JSON object or as tab-separated text.
 * The verdict is worked out once from the whole hit list, and the detail of each hit follows only
 * when the style asks for it. The JSON branch returns early, so the code after it handles text
 * alone.
 */
#include "cli/verdict_report.h"

#include "cli/printable.h"
#include "client/verdict.h"

namespace urldb::cli {

namespace {

std::string_view kindName(int32_t tag) {
  switch (client::verdictKind(tag)) {
    case URLDB_TAG_BLOCK: return "block";
    case URLDB_TAG_ALLOW: return "allow";
    default: return "-";
  }
}

}  // namespace

void appendVerdictReport(const ReportStyle& style, const client::DecomposedUrl& url,
                         std::span<const client::RuleHit> hits, const char* whereKind, uint64_t whereNumber,
                         std::string_view input, std::string& out) {
  const std::string_view verdict = client::verdictName(client::verdictOf(hits, url));
  if (style.json) {
    appendJsonHead(out, whereKind, whereNumber, input);
    out += ",\"url\":";
    appendJsonString(out, url.text);
    out += ",\"verdict\":\"";
    out += verdict;
    out += '"';
    if (style.explain) {
      out += ",\"hits\":[";
      for (size_t i = 0; i < hits.size(); ++i) {
        const client::RuleHit& hit = hits[i];
        // The comma goes before each hit except the first, so an empty hit list gives a plain [].
        if (i) out += ',';
        appendJsonHitHead(out, hit);
        out += ",\"counts\":";
        out += client::hitCounts(hit.tag, url) ? "true" : "false";
        // Without a map the pointer is null, so a missing map and an id the map lacks take the
        // same path and leave out both members.
        if (const rules::RuleMapEntry* e = style.map ? style.map->find(hit.id) : nullptr) {
          out += ",\"source\":";
          appendJsonString(out, e->source + ":" + std::to_string(e->line));
          out += ",\"rule\":";
          appendJsonString(out, e->text);
        }
        out += '}';
      }
      out += ']';
    }
    out += "}\n";
    return;
  }
  out += url.text;
  out += '\t';
  out += verdict;
  out += '\n';
  if (!style.explain) return;
  for (const client::RuleHit& hit : hits) {
    out += "\thit ";
    appendNumber(out, hit.id);
    out += " tag ";
    appendTag(out, hit.tag, "none");
    out += ' ';
    out += kindName(hit.tag);
    // The kind is tested first, so a hit of kind 0 never gets the note, whatever hitCounts would
    // say.
    if (client::verdictKind(hit.tag) != 0 && !client::hitCounts(hit.tag, url)) out += " (not met)";
    if (const rules::RuleMapEntry* e = style.map ? style.map->find(hit.id) : nullptr) {
      out += ' ';
      appendPrintable(out, e->source);
      out += ':' + std::to_string(e->line) + ' ';
      appendPrintable(out, e->text);
    }
    out += '\n';
  }
}

}  // namespace urldb::cli
