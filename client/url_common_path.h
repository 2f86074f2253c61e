// The URL decomposer's two paths. Most URLs that reach a matcher are of
// one common form: an http, https, ws, wss or ftp URL of printable ASCII
// with "//", an ASCII host that needs no IDNA (no "%", no "xn--" label, not
// ending in a number), an optional port and userinfo, and a path without
// "." or ".." segments or backslashes. decomposeCommonUrl turns those into
// their canonical text and spans: it copies the input into the text, which
// for nearly all of them is the canonical text once the scheme and host are
// lowercased, and then visits only the bytes that delimit parts or ask for
// an edit (url_special_bytes.h), sixteen at a time; percent-encoding, a
// default port and the other edits move the rest of the text in a second,
// slower variant. Everything else goes to decomposeUrlFully, the general
// parser. decomposeUrl (url_decomposer.h, defined beside the common path so
// that it runs it inline) tries the first, then the second. Both give the
// same result for every URL the first accepts.
#pragma once

#include <string>
#include <string_view>

#include "client/url_decomposer.h"

namespace urldb::client {

// True when `url` is of the common form and `out` now holds its
// decomposition. False says only that the general parser must decide (the
// URL may still be valid); `out` is then unspecified.
bool decomposeCommonUrl(std::string_view url, DecomposedUrl& out);

// The common path looks only at the bytes it may have to act on, found
// sixteen at a time: with SSE2 compares (or a table without SSE2), or with
// SSSE3's byte shuffle where the processor has it (decomposeUrl and the
// function above take it then). Both give the same; tests run both.
enum class SpecialByteScan { Baseline, Ssse3 };
bool specialByteScanAvailable(SpecialByteScan scan);
// decomposeCommonUrl with the scan given; false when it is not available.
bool decomposeCommonUrl(std::string_view url, DecomposedUrl& out, SpecialByteScan scan);

// The general parser alone, as decomposeUrl without the common path.
bool decomposeUrlFully(std::string_view url, DecomposedUrl& out, std::string* reason = nullptr);

}  // namespace urldb::client
