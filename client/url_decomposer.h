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
// ASCII through IDNA (UTS #46 as the standard sets it: non-transitional,
// CheckBidi and CheckJoiners, no STD3 rules, no hyphen or DNS length
// checks; ICU's uidna_nameToASCII on Linux) and lowercased,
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
// Most URLs take a common path (url_common_path.h) that copies the input
// and looks only at the bytes that delimit parts or need an edit; IDNA, dot
// segments, escapes in the host and the other rare forms go through the
// general parser.
//
// Node's URL (the test oracle) and this decomposer. A host that is ASCII
// and holds no "xn--" label never reaches IDNA. The others go whole through
// ICU's UTS #46 conversion, which agrees with Node on every name tested
// (symbols, emoji, "-" at either end of a label, "--" in third and fourth
// place, ASCII punctuation such as "=", "&", "~", "}" beside non-ASCII
// letters, labels over 63 bytes) except:
//   - the Bidi rule: when some label of a name is right-to-left, every
//     label must satisfy RFC 5893's rule, so "1.X.test" with X in Hebrew
//     letters (a label of digits beside a right-to-left one), a label of
//     Arabic-Indic digits alone,
//     or an Arabic digit inside a left-to-right label is refused here, as the
//     standard asks; Node does not check it;
//   - an A-label whose Punycode stands for ASCII alone ("xn--abc-") is
//     refused here; Node accepts it.
// Paths where Node departs from the standard and this decomposer follows
// the standard: Node leaves ".." unresolved after a segment that starts
// with "." and more ("/a/.x/b/../c" stays as it is there, here it is
// "/a/.x/c"); Node takes a file path's first segment "C:..." of more than
// two characters for a drive letter that ".." cannot remove ("file:///C:./../x"
// is "file:///x" here); a non-special URL whose path ends in a ".." segment
// keeps one empty segment here ("foo:///.." is "foo:///", "sc:/.." is
// "sc:/"; Node gives "foo://" and "sc:"), and in "file:///u:p@x/%2e/.." the
// ".." removes "u:p@x" ("file:///"; Node keeps "/u:p@x/").
//
// The Windows build converts label by label with the system's IdnToAscii
// (the UTS #46 mapping with IDNA2008's rules) in place of ICU: it refuses
// symbols and emoji, labels over 63 bytes, "-" at either end of a label or
// "--" in third and fourth place beside non-ASCII letters, and ASCII
// punctuation other than "-" in a label with non-ASCII letters.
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
