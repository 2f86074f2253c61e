// Host parsing of the WHATWG URL standard: domains (percent-decoded, IDNA to
// ASCII, lowercased), IPv4 in all its historic number forms, IPv6 in
// brackets, and the opaque hosts of non-special schemes.
#pragma once

#include <string>
#include <string_view>

namespace urldb::client {

// Parses `input` (raw, still percent-encoded) into the host's serialization.
// `special`: the URL's scheme is special (domains, IPv4); otherwise the host
// is opaque. False with a reason on failure.
bool parseHost(std::string_view input, bool special, std::string& host, const char*& reason);

}  // namespace urldb::client
