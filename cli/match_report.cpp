/*
 * Reports one URL in three steps: decompose it, match it, format the outcome. reportUrl keeps its
 * intermediate results in the caller's scratch, and the formatting helpers append to strings the
 * caller owns, so nothing is printed here. The explanation of conditions comes from a second,
 * separate trace over the same decomposed URL. The JSON helpers leave their objects open for the
 * caller to extend and close.
 */
#include "cli/match_report.h"

#include "cli/printable.h"
#include "cli/verdict_report.h"
#include "rules/match_trace.h"

namespace urldb::cli {

namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
size_t utf8Length(std::string_view s, size_t i) {
  // n counts the continuation bytes after the lead byte, and cp collects the code point. The leads
  // C0 and C1 could only begin an overlong form and those above F4 only a value past 10FFFF, so
  // they are refused at once.
  const unsigned char c = s[i];
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
  else return 0;
  for (size_t k = 1; k <= n; ++k) {
    // The length test comes first, so a sequence cut off by the end of the string counts as
    // invalid and is not read past.
    if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 82 and then 20AC, and
    // the function returns 3.
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  // Refuses overlong forms, values past the Unicode range and surrogates: E0 80 80 decodes to 0
  // and ED A0 80 to D800, so both fail. Two-byte sequences need no overlong test because their
  // lead starts at C2.
  if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n + 1;
}

// One line per hit with the conditions that led to it.
void appendConditions(const RuleDatabase& database, const client::TagTable& tags, const MatchScratch& scratch,
                      std::string& out) {
  const std::vector<rules::TracedHit> traced = rules::traceMatch(database, scratch.url);
  // Comparing the sizes first also protects the loop: when they differ, same is already false and
  // the && never indexes scratch.hits.
  bool same = traced.size() == scratch.hits.size();
  for (size_t i = 0; i < traced.size(); ++i) {
    same = same && traced[i].id == scratch.hits[i].id;
    const int16_t tag = tags.tagOf(traced[i].id);
    out += "\thit ";
    appendNumber(out, traced[i].id);
    out += " tag ";
    appendTag(out, tag, "none");
    out += ':';
    for (size_t k = 0; k < traced[i].conditions.size(); ++k) {
      out += k ? " > " : " ";
      appendPrintable(out, traced[i].conditions[k]);
    }
    out += '\n';
  }
  // The trace follows the module's matching; should they ever part, say so
  // rather than explain hits the module did not report.
  if (!same) out += "\t(this explanation differs from the module's hits)\n";
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++i;
    } else if (c < 0x80) {
      out += char(c);
      ++i;
    } else if (const size_t n = utf8Length(s, i); n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // Just one byte is consumed, so valid text right after a bad byte survives: a lone E2 before
      // the letter a gives the replacement and then a.
      out += "\\ufffd";
      ++i;
    }
  }
  out += '"';
}

void appendNumber(std::string& out, uint64_t v) {
  // The largest 64-bit value has 20 digits, so 24 are enough. Digits are produced from the last to
  // the first, 407 as 7, 0, 4, and copied out backwards; the do loop runs once even for 0, which
  // gives "0".
  char digits[24];
  int n = 0;
  do digits[n++] = char('0' + v % 10); while ((v /= 10) != 0);
  while (n > 0) out += digits[--n];
}

void appendTag(std::string& out, int16_t tag, std::string_view none) {
  // Any negative value stands for no tag, so past this test the cast to unsigned cannot change the
  // number.
  if (tag < 0) out += none;
  else appendNumber(out, uint64_t(tag));
}

void appendJsonHitHead(std::string& out, const client::RuleHit& hit) {
  out += "{\"id\":";
  appendNumber(out, hit.id);
  out += ",\"tag\":";
  appendTag(out, hit.tag, "null");
}

void appendJsonHead(std::string& out, const char* whereKind, uint64_t whereNumber, std::string_view input) {
  // whereKind is written without escaping, so it must be a plain word such as line or argument.
  out += "{\"";
  out += whereKind;
  out += "\":";
  appendNumber(out, whereNumber);
  out += ",\"input\":";
  appendJsonString(out, input);
}

MatchOutcome reportUrl(const RuleDatabase& database, const client::TagTable& tags, HostServiceFn hostService,
                       std::string_view input,
                       const char* whereKind, uint64_t whereNumber, const ReportStyle& style,
                       MatchScratch& scratch, std::string& out, std::string& errors) {
  const bool json = style.json;
  MatchOutcome outcome;
  // A rejected URL returns before scratch.hits is cleared, so the hits there may still be those of
  // an earlier URL. Callers must go by the outcome.
  if (!client::decomposeUrl(input, scratch.url, &scratch.reason)) {
    outcome.rejected = true;
    if (json) {
      // In JSON mode a rejection is an ordinary output line, and errors stays untouched.
      appendJsonHead(out, whereKind, whereNumber, input);
      out += ",\"error\":";
      appendJsonString(out, scratch.reason);
      out += "}\n";
    } else {
      errors += "urldb: match: ";
      errors += whereKind;
      errors += ' ' + std::to_string(whereNumber) + ": " + scratch.reason + ": ";
      appendPrintable(errors, input);
      errors += '\n';
    }
    return outcome;
  }
  // Clearing drops the previous URL's hits but keeps the vector's memory for this one.
  scratch.hits.clear();
  client::matchUrl(database, tags, scratch.url, hostService, scratch.hits);
  outcome.matched = !scratch.hits.empty();
  // The verdict is tested first, so it takes precedence over the plain JSON and text forms; style
  // is passed on with its json flag.
  if (style.verdict) {
    appendVerdictReport(style, scratch.url, scratch.hits, whereKind, whereNumber, input, out);
  } else if (json) {
    appendJsonHead(out, whereKind, whereNumber, input);
    out += ",\"url\":";
    appendJsonString(out, scratch.url.text);
    out += ",\"hits\":[";
    for (size_t i = 0; i < scratch.hits.size(); ++i) {
      if (i) out += ',';
      appendJsonHitHead(out, scratch.hits[i]);
      out += '}';
    }
    out += ']';
    if (style.conditions) {
      out += ",\"explain\":[";
      // This list is computed apart from hits, so each entry carries its own id to be related to
      // them.
      const std::vector<rules::TracedHit> traced = rules::traceMatch(database, scratch.url);
      for (size_t i = 0; i < traced.size(); ++i) {
        if (i) out += ',';
        out += "{\"id\":";
        appendNumber(out, traced[i].id);
        out += ",\"conditions\":[";
        for (size_t k = 0; k < traced[i].conditions.size(); ++k) {
          if (k) out += ',';
          appendJsonString(out, traced[i].conditions[k]);
        }
        out += "]}";
      }
      out += ']';
    }
    out += "}\n";
  } else {
    out += scratch.url.text;
    if (scratch.hits.empty()) out += "\tno match";
    for (const client::RuleHit& hit : scratch.hits) {
      out += "\thit ";
      appendNumber(out, hit.id);
      out += " tag ";
      appendTag(out, hit.tag, "none");
    }
    out += '\n';
    if (style.conditions) appendConditions(database, tags, scratch, out);
  }
  return outcome;
}

}  // namespace urldb::cli
