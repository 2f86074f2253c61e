/*
 * Turns the rule hits on one URL into a verdict: each hit's tag splits into a kind and condition
 * bits, the conditions are tested, and the kinds that remain are combined regardless of hit order.
 * The tests compare the offsets of the host and path spans with the URL's text instead of parsing
 * it again.
 */
#include "client/verdict.h"

namespace urldb::client {
namespace {

constexpr int32_t kConditionBits =
    URLDB_TAG_HOST_THEN_PATH | URLDB_TAG_START_HTTP | URLDB_TAG_START_HTTPS | URLDB_TAG_URL_END;

bool hostEndsInDot(const DecomposedUrl& url) {
  const TextSpan host = url.parts.hostname.whole;
  return host.size > 0 && url.text[host.start + host.size - 1] == '.';
}

bool hostThenPath(const DecomposedUrl& url) {
  const TextSpan host = url.parts.hostname.whole;
  const size_t end = size_t(host.start) + host.size;
  return host.size > 0 && !hostEndsInDot(url) && end < url.text.size() && url.text[end] == '/';
}

bool startsWith(const DecomposedUrl& url, std::string_view schemeAndSlashes) {
  const TextSpan host = url.parts.hostname.whole;
  return host.size > 0 && host.start == schemeAndSlashes.size() &&
         std::string_view(url.text).substr(0, schemeAndSlashes.size()) == schemeAndSlashes &&
         !hostEndsInDot(url);
}

bool endsAfterPath(const DecomposedUrl& url) {
  const TextSpan path = url.parts.path.whole;
  return path.size > 0 && size_t(path.start) + path.size == url.text.size();
}

uint8_t kindOf(int32_t tag) {
  // The range check comes before the mask because the low bits alone would mislead: -2 & 3 is 2,
  // an exception.
  if (tag < 0 || tag >= 0x40) return 0;
  const int32_t kind = tag & 0x03;
  return kind == URLDB_TAG_BLOCK || kind == URLDB_TAG_ALLOW ? uint8_t(kind) : 0;
}

// Whether the URL meets every condition in the tag's higher bits.
bool conditionsHold(int32_t tag, const DecomposedUrl& url) {
  // The conditions are ANDed, so a tag with both scheme bits never holds.
  if ((tag & URLDB_TAG_HOST_THEN_PATH) && !hostThenPath(url)) return false;
  if ((tag & URLDB_TAG_START_HTTP) && !startsWith(url, "http://")) return false;
  if ((tag & URLDB_TAG_START_HTTPS) && !startsWith(url, "https://")) return false;
  if ((tag & URLDB_TAG_URL_END) && !endsAfterPath(url)) return false;
  // A condition bit among the kind bits would make plain tags look conditional.
  static_assert((kConditionBits & 0x03) == 0);
  return true;
}

}  // namespace

std::string_view verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::block: return "block";
    case Verdict::allow: return "allow";
    case Verdict::none: break;
  }
  return "none";
}

uint8_t verdictKind(int32_t tag) { return kindOf(tag); }

bool hitCounts(int32_t tag, const DecomposedUrl& url) {
  return kindOf(tag) != 0 && ((tag & kConditionBits) == 0 || conditionsHold(tag, url));
}

Verdict verdictOf(std::span<const RuleHit> hits, const DecomposedUrl& url) {
  bool block = false, allow = false;
  for (const RuleHit& hit : hits) {
    // Most tags carry no condition: the kind alone decides.
    const uint8_t kind = kindOf(hit.tag);
    // A counted block does not end the loop, since a later exception can still override it.
    if (kind == 0 || ((hit.tag & kConditionBits) != 0 && !conditionsHold(hit.tag, url))) continue;
    if (kind == URLDB_TAG_ALLOW) allow = true;
    else block = true;
  }
  if (!block) return Verdict::none;
  return allow ? Verdict::allow : Verdict::block;
}

}  // namespace urldb::client
