// The URL decomposer's two paths. Most URLs that reach a matcher are of
// one common form: an http, https, ws, wss or ftp URL of printable ASCII
// with "//", an ASCII host that needs no IDNA (no "%", no "xn--" label, not
// ending in a number), an optional port and userinfo, and a path without
// "." or ".." segments or backslashes. decomposeCommonUrl turns those into
// their canonical text and spans in one pass over the input, writing the
// text once; everything else goes to decomposeUrlFully, the general parser.
// decomposeUrl (url_decomposer.h) tries the first, then the second. Both
// give the same result for every URL the first accepts.
#pragma once

#include <string>
#include <string_view>

#include "client/url_decomposer.h"

namespace urldb::client {

// True when `url` is of the common form and `out` now holds its
// decomposition. False says only that the general parser must decide (the
// URL may still be valid); `out` is then unspecified.
bool decomposeCommonUrl(std::string_view url, DecomposedUrl& out);

// The general parser alone, as decomposeUrl without the common path.
bool decomposeUrlFully(std::string_view url, DecomposedUrl& out, std::string* reason = nullptr);

}  // namespace urldb::client
