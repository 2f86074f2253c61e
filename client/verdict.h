// The verdict on one URL from its rule hits: what a content blocker does
// with the request.
//
// Tags. The low two bits of a rule's tag say what the rule asks for:
//
//   URLDB_TAG_BLOCK (1)   block the request
//   URLDB_TAG_ALLOW (2)   an exception: let the request through even when a
//                         blocking rule matches
//
// Filter lists can say things about a URL that rule trees cannot see: the
// scheme, a port, user information before the host, the end of the URL.
// The importers put such a condition into higher bits of the tag, and a
// hit counts only when its URL meets every condition its tag carries:
//
//   URLDB_TAG_HOST_THEN_PATH (0x04)  the host is followed directly by the
//                                    path: no port, no trailing "." on
//                                    the host
//   URLDB_TAG_START_HTTP (0x08)      the URL starts with "http://" and
//                                    the host (no user information, no
//                                    trailing "." on the host)
//   URLDB_TAG_START_HTTPS (0x10)     the same with "https://"
//   URLDB_TAG_URL_END (0x20)         the URL ends where its path ends: no
//                                    "?" query, no "#" fragment
//
// So 1 and 2 are plain block and exception rules; 5 is a blocking rule
// that needs the path right after the host, 0x36 an exception anchored at
// "https://" and at the end of the URL. A tag of 64 or above, or with low
// bits 0 or 3, has no verdict meaning (the rule language's own tags, the
// default database's 3 and 4) and is not counted.
//
// Verdict: "block" when a blocking hit counts and no exception hit does,
// "allow" when both do (the exception wins), "none" when no blocking hit
// counts: an exception with nothing to except changes nothing, as in the
// filter engines.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "client/match_driver.h"
#include "client/url_decomposer.h"

inline constexpr uint8_t URLDB_TAG_BLOCK = 0x01;
inline constexpr uint8_t URLDB_TAG_ALLOW = 0x02;
inline constexpr uint8_t URLDB_TAG_HOST_THEN_PATH = 0x04;
inline constexpr uint8_t URLDB_TAG_START_HTTP = 0x08;
inline constexpr uint8_t URLDB_TAG_START_HTTPS = 0x10;
inline constexpr uint8_t URLDB_TAG_URL_END = 0x20;

namespace urldb::client {

enum class Verdict : uint8_t { none, block, allow };

// "none", "block" or "allow".
std::string_view verdictName(Verdict verdict);

// URLDB_TAG_BLOCK or URLDB_TAG_ALLOW for a tag with verdict meaning, 0
// for any other tag.
uint8_t verdictKind(int32_t tag);

// True when a hit with `tag` counts for `url`: the tag has verdict meaning
// and the URL meets every condition in its higher bits.
bool hitCounts(int32_t tag, const DecomposedUrl& url);

Verdict verdictOf(std::span<const RuleHit> hits, const DecomposedUrl& url);

}  // namespace urldb::client
