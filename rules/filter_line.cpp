/*
 * Turns one line of a filter list into a FilterPattern, or into a reason for leaving it out.
 * parseFilterLine narrows a view of the line from both ends: spaces, "@@", options, end anchor or
 * trailing "*", start anchor and host, until the rest is split into path and query. Each stage
 * counts on the earlier ones having taken their bytes away, so the order of the tests decides both
 * what is accepted and which reason is reported. The host goes through normalizedHost, which the
 * hosts-file parser calls too. No state is kept between calls.
 */
#include "rules/filter_line.h"

#include <array>
#include <cstdint>

#include "text/ascii.h"

namespace urldb::rules {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHostByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-' || c == '_' ||
         c == '.';
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (urldb::text::lowerAscii(s[i]) != prefix[i]) return false;
  return true;
}

FilterLine skipped(SkipCategory category, std::string detail) {
  FilterLine line;
  line.kind = LineKind::skipped;
  line.reason = {category, std::move(detail)};
  return line;
}

// The markers are searched for in the whole line, not just at its start, because a cosmetic filter
// may name its domains first, as in "a.test##.ad".
bool isCosmetic(std::string_view s) {
  static constexpr std::array<std::string_view, 10> kMarkers = {
      "##", "#@#", "#?#", "#@?#", "#$#", "#@$#", "#%#", "#@%#", "$$", "$@$"};
  for (std::string_view m : kMarkers)
    if (s.find(m) != std::string_view::npos) return true;
  return false;
}

// A dotted IPv4 address as the URL standard serializes one: four decimal
// parts 0 to 255 without leading zeros.
bool isCanonicalIpv4(std::string_view host) {
  int parts = 0;
  size_t i = 0;
  while (i <= host.size()) {
    size_t end = host.find('.', i);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(i, end - i);
    // At most three digits keeps `value` within 999, so it cannot overflow before the check
    // against 255. "0" passes but "01" does not, and a trailing dot fails through the empty part
    // after it.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (!isDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    i = end + 1;
    if (end == host.size()) break;
  }
  return parts == 4;
}

// The last label looks like a number to a URL parser (decimal, or hex with
// 0x), which then reads the whole host as an IPv4 address.
bool lastLabelIsNumeric(std::string_view host) {
  // In a host without a dot rfind gives npos, and adding 1 wraps to 0, so the whole host is its
  // last label.
  std::string_view last = host.substr(host.rfind('.') + 1);
  if (last.empty()) return false;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    // "0x" with nothing after it counts as numeric too, since the loop then has no digit to
    // reject.
    for (char c : last.substr(2))
      if (!isDigit(c) && !((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
  }
  for (char c : last)
    if (!isDigit(c)) return false;
  return true;
}

// Bytes that the URL parser writes percent-encoded (or rewrites) in a
// path, so that a filter holding them cannot meet the parsed URL's text.
bool pathByteIsEscaped(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
         c == '}' || c == '\\';
}

}  // namespace

// A successful result is never empty, so callers detect failure by an empty string. `reason` is
// written only on failure.
std::string normalizedHost(std::string_view host, SkipReason& reason) {
  if (host.empty()) {
    reason = {SkipCategory::host, "no host"};
    return {};
  }
  std::string out;
  out.reserve(host.size());
  size_t labelStart = 0;
  // The loop runs one step past the last byte so that the final label gets the same checks as
  // those closed by a dot. In "a.test." the last dot sets labelStart to 7, the size of the host,
  // and the empty label is refused there.
  for (size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      if (i == labelStart) {
        reason = {SkipCategory::host, "empty label in host"};
        return {};
      }
      if (i - labelStart > 63) {
        reason = {SkipCategory::host, "host label longer than 63 bytes"};
        return {};
      }
      labelStart = i + 1;
      if (i < host.size()) out.push_back('.');
      continue;
    }
    char c = host[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      reason = {SkipCategory::host, "non-ascii host"};
      return {};
    }
    if (!isHostByte(c)) {
      reason = {SkipCategory::host, std::string("host byte '") + c + "'"};
      return {};
    }
    out.push_back(urldb::text::lowerAscii(c));
  }
  if (out.size() > 253) {
    reason = {SkipCategory::host, "host longer than 253 bytes"};
    return {};
  }
  if (lastLabelIsNumeric(out) && !isCanonicalIpv4(out)) {
    reason = {SkipCategory::host, "numeric host that is not a dotted ipv4 address"};
    return {};
  }
  return out;
}

FilterLine parseFilterLine(std::string_view raw) {
  // The limit applies to the raw line, so spaces that trimming would remove count as well.
  if (raw.size() > kMaxFilterLineBytes) return skipped(SkipCategory::malformed, "line longer than 8192 bytes");
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7F)
      return skipped(SkipCategory::malformed, "control byte");
  }
  std::string_view s = trimmed(raw);
  FilterLine result;
  if (s.empty()) return result;
  // "# note" is a comment, while "##.ad" falls through to the cosmetic test below. A line starting
  // with "!" stays a comment even when it holds a cosmetic marker.
  if (s[0] == '!' || (s[0] == '[' && s.back() == ']') || (s[0] == '#' && !isCosmetic(s))) {
    result.kind = LineKind::comment;
    return result;
  }
  if (isCosmetic(s)) return skipped(SkipCategory::cosmetic, "cosmetic filter");

  FilterPattern p;
  if (s.substr(0, 2) == "@@") {
    p.exception = true;
    s.remove_prefix(2);
  }
  // This has to come before the search for "$", which may be part of a regular expression. "/$"
  // stands for a closing slash followed by options, as in "/ad[0-9]/$script".
  if (s.size() >= 2 && s[0] == '/' && (s.back() == '/' || s.find("/$") != std::string_view::npos))
    return skipped(SkipCategory::regex, "regular expression");

  // Both outcomes below return, so a pattern that gets past this block holds no "$". The reason
  // names the first option only: "$script,image" gives "option script".
  if (size_t dollar = s.rfind('$'); dollar != std::string_view::npos) {
    std::string_view options = s.substr(dollar + 1);
    s = s.substr(0, dollar);
    if (options.empty()) return skipped(SkipCategory::options, "empty options");
    // Every option narrows or redirects a filter by what a request is;
    // one is enough to leave the filter out.
    {
      std::string_view option = options.substr(0, options.find(','));
      if (option == "match-case")
        return skipped(SkipCategory::options, "option match-case (the engines apply it to regular expressions only)");
      return skipped(SkipCategory::options, "option " + std::string(option));
    }
  }

  if (s.empty() || s == "*" || s == "|" || s == "||")
    return skipped(SkipCategory::unanchored, "pattern matches every url");
  // The anchor is taken only when "|" is the very last byte. In "||a.test/x|*" the other branch
  // drops the "*" and leaves the "|" in the path, where the byte check further down refuses it.
  if (s.size() > 2 && s.back() == '|' && s[s.size() - 2] != '|') {
    p.endAnchor = true;
    s.remove_suffix(1);
    if (s.back() == '*') return skipped(SkipCategory::wildcard, "wildcard before end anchor");
  } else {
    while (!s.empty() && s.back() == '*') s.remove_suffix(1);
  }

  if (s.substr(0, 2) == "||") {
    s.remove_prefix(2);
  } else if (!s.empty() && s[0] == '|') {
    s.remove_prefix(1);
    if (startsWithNoCase(s, "https://")) {
      p.anchor = HostAnchor::startHttps;
      s.remove_prefix(8);
    } else if (startsWithNoCase(s, "http://")) {
      p.anchor = HostAnchor::startHttp;
      s.remove_prefix(7);
    } else {
      return skipped(SkipCategory::anchor, "start anchor without http:// or https:// and a host");
    }
  } else {
    // The line is skipped either way; plainName only picks the reason, setting "ads.example" apart
    // from patterns such as "/banner".
    bool plainName = s.find('.') != std::string_view::npos;
    for (char c : s) plainName = plainName && isHostByte(c);
    if (plainName)
      return skipped(SkipCategory::unanchored,
                     "plain host name (Ghostery matches it anywhere in the url, uBlock Origin as ||name^)");
    return skipped(SkipCategory::unanchored, "pattern without || or | anchor");
  }
  // Trailing wildcards are gone by now, so a "*" found here has text after it, as in
  // "||a.*.test^".
  if (s.find('*') != std::string_view::npos) return skipped(SkipCategory::wildcard, "wildcard inside pattern");

  // The host ends at the first byte that no host name holds. "||a.test:80/" gives the host
  // "a.test" and the rest ":80/", which is refused below for its ":".
  size_t hostEnd = 0;
  while (hostEnd < s.size() && isHostByte(s[hostEnd])) ++hostEnd;
  std::string_view host = s.substr(0, hostEnd);
  std::string_view rest = s.substr(hostEnd);
  // The scan above stops at a non-ASCII byte, so normalizedHost never sees it; without this test
  // the reason would blame the byte following the host.
  if (!rest.empty() && static_cast<unsigned char>(rest[0]) >= 0x80)
    return skipped(SkipCategory::host, "non-ascii host");
  if (host.empty()) return skipped(SkipCategory::host, "no host");
  SkipReason reason{SkipCategory::host, {}};
  p.host = normalizedHost(host, reason);
  if (p.host.empty()) return skipped(reason.category, reason.detail);

  if (rest.empty()) {
    return skipped(SkipCategory::hostEnd, p.endAnchor ? "url ends after the host" : "host not closed by ^ or /");
  }
  if (rest[0] == '^') {
    rest.remove_prefix(1);
    if (rest.empty()) {
      if (p.endAnchor) return skipped(SkipCategory::separator, "^ together with |");
      result.kind = LineKind::filter;
      result.pattern = std::move(p);
      return result;
    }
    // In filter syntax "^" also matches the ":" before a port, so "^80" could mean a port as well
    // as a path and has no single exact form.
    if (isDigit(rest[0])) return skipped(SkipCategory::hostEnd, "^ after the host followed by a digit");
    // The "^" is read as the path's first "/", so "||a.test^x" gets the path "/x". conditionsOf
    // drops the first byte of a nonempty path unseen and relies on this slash.
    p.path = "/" + std::string(rest);
  } else if (rest[0] == '/') {
    p.path = std::string(rest);
  } else {
    return skipped(SkipCategory::hostEnd, std::string("host followed by '") + rest[0] + "'");
  }

  // Taken off before the query is split away, so for "/x?y^" the flag is already set when the
  // query branch refuses that combination.
  if (p.path.size() > 1 && p.path.back() == '^') {
    p.path.pop_back();
    p.separatorEnd = true;
    if (p.endAnchor) return skipped(SkipCategory::separator, "^ together with |");
  }
  // The first "?" divides the text and later ones stay in the query: "/x?a=b?c" gives "/x" and
  // "a=b?c". The query must be copied before resize cuts it off the path.
  if (size_t question = p.path.find('?'); question != std::string::npos) {
    p.query = p.path.substr(question + 1);
    p.path.resize(question);
    p.hasQuery = true;
    if (p.query.empty()) return skipped(SkipCategory::path, "empty query in the pattern");
    if (p.endAnchor) return skipped(SkipCategory::path, "end anchor after a query");
    if (p.separatorEnd) return skipped(SkipCategory::separator, "^ after a query");
  }
  // A closing "^" has been removed already, so one met here has more of the path after it.
  for (char c : p.path) {
    auto b = static_cast<unsigned char>(c);
    if (c == '^') return skipped(SkipCategory::separator, "^ inside the path");
    if (c == '|') return skipped(SkipCategory::path, "| inside the pattern");
    if (c == '#') return skipped(SkipCategory::path, "fragment in the pattern");
    if (pathByteIsEscaped(b)) return skipped(SkipCategory::path, "byte the url parser escapes");
  }
  for (char c : p.query) {
    auto b = static_cast<unsigned char>(c);
    if (c == '^') return skipped(SkipCategory::separator, "^ inside the query");
    if (c == '|') return skipped(SkipCategory::path, "| inside the pattern");
    if (c == '#') return skipped(SkipCategory::path, "fragment in the pattern");
    // The query of http and https URLs escapes "'" too.
    if (pathByteIsEscaped(b) || c == '\'') return skipped(SkipCategory::path, "byte the url parser escapes");
  }
  result.kind = LineKind::filter;
  result.pattern = std::move(p);
  return result;
}

}  // namespace urldb::rules
