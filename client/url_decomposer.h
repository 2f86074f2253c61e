// The URL decomposer: turns a URL string into the text that rule matching
// reads and the UrlPartsRecord whose spans index that text.
//
// Parsing follows the WHATWG URL standard's basic URL parser for absolute
// URLs (there is no base URL, so a relative reference is refused): tabs and
// newlines are removed and leading/trailing C0 controls and spaces trimmed;
// the scheme is lowercased; special schemes (http, https, ws, wss, ftp, file)
// take "\" as "/"; userinfo, path, query and fragment are percent-encoded with
// the standard's sets; "." and ".." segments (also as %2e) are resolved;
// default ports are dropped; a special host is percent-decoded, mapped to
// ASCII through IDNA (UTS #46, non-transitional, by libidn2) and lowercased,
// and parsed as IPv4 when it ends in a number (decimal, octal 0.., hex 0x..,
// fewer than four parts); an IPv6 address is parsed and written in its
// shortest form. Rules match against the URL's canonical serialization, the
// "href" of the standard, which is `DecomposedUrl::text`.
//
// The parts, as spans of `text` (start, size):
//
//   username    TextSpan: the username as serialized, without the ":" that
//               starts a password or the "@"; size 0 when there is none. The
//               password is no part.
//   fragment    TextSpan: the fragment without its "#"; size 0 when there is
//               none or it is empty.
//   hostname    whole: the host as serialized: a lowercase ASCII domain, a
//               dotted IPv4 address, an IPv6 address with its brackets, or a
//               non-special scheme's opaque host (case kept); size 0 when the
//               URL has no host or an empty one (file:///x).
//               Components: the labels between "." separators, separators not
//               included; an empty label (a..b) is a component of size 0; a
//               single trailing "." (the DNS root) adds no component, so
//               "example.test." has the two labels of "example.test". An IPv6
//               host is one component, brackets included.
//   path        whole: the path as serialized (the standard's "pathname"): for
//               a hierarchical path from its first "/" to before "?" or "#".
//               Components: the path's segments, each without the "/" before
//               it: "/" is one empty segment, "/a/b/" is "a", "b" and an empty
//               one. An opaque path (mailto:x, urn:y) is one component, the
//               whole path; an empty opaque path has none.
//   parameters  whole: the query without its "?"; size 0 when there is none
//               or it is empty. Components: the pieces between "&"
//               separators, separators not included, each the whole
//               "name=value" text; "a&&b" has an empty middle component.
//
// Limits. A ComponentSpan holds one size byte and a part at most 255
// components: a component of more than 255 bytes ends that part's component
// list before it, and a part with more than 255 components keeps its first
// 255; in both cases the part's `truncated` is 1, so tests that need the
// complete list (counts, positions from the end) fail rather than match a
// wrong component, while positions from the start keep working up to the cut.
// Spans are 16-bit: a URL whose canonical text exceeds 65535 bytes is refused
// with an error, never decomposed with wrapped spans.
//
// International names and Node's URL (the test oracle). Hosts that are ASCII
// and hold no "xn--" label never reach IDNA, so they agree exactly. Other
// labels go one by one (split at ".", U+3002, U+FF0E, U+FF61) through
// libidn2's lookup, which checks IDNA2008 on top of the UTS #46 mapping,
// where Node applies UTS #46 alone. So, for labels that need IDNA:
//   - symbols and emoji (U+2603 snowman, U+1F600) are accepted by Node
//     (xn--n3h) and refused here as not valid in a host name;
//   - a label longer than 63 bytes after conversion is refused here; Node
//     does not check DNS lengths;
//   - a label that begins or ends with "-", or holds "--" as its third and
//     fourth characters (ab--ä), is refused here and accepted by Node;
//   - ASCII punctuation other than "-" in a label that also holds non-ASCII
//     letters (bücher}, ä+=z) is refused here; Node accepts it.
// Every other name tested gives the same punycode as Node.
//
// Paths where Node departs from the standard and this decomposer follows
// it: a non-special URL whose path ends in a ".." segment keeps one empty
// segment ("foo:///.." is "foo:///", "sc:/.." is "sc:/"; Node gives
// "foo://" and "sc:"), and in "file:///u:p@x/%2e/.." the ".." removes
// "u:p@x" ("file:///"; Node keeps "/u:p@x/"). (The Windows
// build uses the system's IdnToAscii, UTS #46 with IDNA2008 rules, in place
// of libidn2.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "urldb/abi.h"

namespace urldb::client {

struct DecomposedUrl {
  std::string text;  // the canonical URL; every span indexes these bytes
  UrlPartsRecord parts;
};

// Decomposes `url` into `out` (reusing its storage). True on success; on
// failure `out` is unspecified and, when `reason` is given, it receives a
// short lowercase reason ("missing scheme", "invalid port", ...).
bool decomposeUrl(std::string_view url, DecomposedUrl& out, std::string* reason = nullptr);

// The bytes a span covers.
inline std::string_view spanText(const DecomposedUrl& url, TextSpan span) {
  return std::string_view(url.text).substr(span.start, span.size);
}
inline std::string_view spanText(const DecomposedUrl& url, ComponentSpan span) {
  return std::string_view(url.text).substr(span.start, span.size);
}

}  // namespace urldb::client
