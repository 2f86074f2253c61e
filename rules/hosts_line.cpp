/*
 * Reads one line of a hosts file or domain list into entries, one per name. parseHostsLine cuts
 * the comment off, splits the rest into words, drops a leading address and passes each name to
 * normalizedHost, so hosts names obey the same rules as filter hosts. A fault of the line as a
 * whole skips the line, whereas a bad name only marks its own entry and leaves its neighbours
 * usable.
 */
#include "rules/hosts_line.h"

#include <array>

namespace urldb::rules {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The words are views into the caller's line and must not outlive it; the entries later hold
// strings of their own.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !isSpace(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool isAddress(std::string_view word) {
  bool digitsAndDots = !word.empty();
  for (char c : word)
    if (!((c >= '0' && c <= '9') || c == '.')) digitsAndDots = false;
  if (digitsAndDots && word.find('.') != std::string_view::npos) return true;
  if (word.find(':') == std::string_view::npos) return false;
  for (char c : word)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
          c == '.' || c == '%'))
      return false;
  return true;
}

bool isReserved(std::string_view host) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "localhost", "localhost.localdomain", "local", "broadcasthost", "ip6-localhost",
      "ip6-loopback", "ip6-localnet", "ip6-mcastprefix", "ip6-allnodes", "ip6-allrouters",
      "ip6-allhosts", "0.0.0.0"};
  for (std::string_view name : kNames)
    if (host == name) return true;
  return false;
}

}  // namespace

HostsLine parseHostsLine(std::string_view raw) {
  HostsLine result;
  if (raw.size() > kMaxFilterLineBytes) {
    result.kind = LineKind::skipped;
    result.reason = {SkipCategory::malformed, "line longer than 8192 bytes"};
    return result;
  }
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7F) {
      result.kind = LineKind::skipped;
      result.reason = {SkipCategory::malformed, "control byte"};
      return result;
    }
  }
  std::string_view s = raw;
  const size_t hash = s.find('#');
  const bool commented = hash != std::string_view::npos;
  if (commented) s = s.substr(0, hash);
  std::vector<std::string_view> names = words(s);
  if (names.empty()) {
    result.kind = commented ? LineKind::comment : LineKind::blank;
    return result;
  }
  if (isAddress(names.front())) {
    names.erase(names.begin());
    if (names.empty()) {
      result.kind = LineKind::skipped;
      result.reason = {SkipCategory::malformed, "address without a host name"};
      return result;
    }
  } else if (names.size() > 1) {
    result.kind = LineKind::skipped;
    result.reason = {SkipCategory::malformed, "several names without an address"};
    return result;
  }
  result.kind = LineKind::filter;
  for (std::string_view name : names) {
    HostsEntry entry;
    SkipReason reason{SkipCategory::host, {}};
    bool capital = false;
    // Capitals are looked for in the name as written, since normalizedHost returns it lowercase.
    // When a name is also malformed, the reason from normalizedHost wins.
    for (char c : name) capital = capital || (c >= 'A' && c <= 'Z');
    std::string host = normalizedHost(name, reason);
    if (host.empty()) {
      entry.reason = reason;
    } else if (capital) {
      entry.reason = {SkipCategory::host, "upper case in a hosts name (uBlock Origin ignores such names)"};
    } else if (isReserved(host)) {
      entry.reason = {SkipCategory::reserved, "name of the machine itself"};
    } else {
      entry.host = std::move(host);
    }
    result.entries.push_back(std::move(entry));
  }
  return result;
}

}  // namespace urldb::rules
