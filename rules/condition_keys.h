// From a written condition to the node parameters and entry key that the
// matcher computes for a URL that shows the text: the same CRC-64 over the
// same bytes of the canonical URL (client/url_decomposer.h).
//
// Host texts are written as a person writes host names and converted as
// the decomposer converts a URL's host: "WWW.Example" is "www.example",
// "bücher.example" its xn-- form. A window of a label (starts with, ends
// with, contains) is lowercased. Every other part is taken byte for byte,
// as it would stand in the canonical URL: the bytes the decomposer writes
// as percent escapes in that part (a space, a non-ASCII byte, a "#" in a
// path...) are escaped the same way, so "/a b" is "/a%20b"; escapes already
// written stay as they are.
#pragma once

#include <cstdint>
#include <string>

#include "rules/syntax_tree.h"

namespace urldb::rules {

struct ConditionKey {
  uint8_t length = 0;       // the node's length parameter: window bytes, or components of a run
  uint64_t hash = 0;        // hash-keyed conditions
  uint8_t lowercased = 0;   // hash-keyed conditions
  uint8_t keyByte = 0;      // Exists, PartCountIs, PartHasLength
};

// The key of `c`. Empty `error` on success; otherwise it says why the
// condition cannot hold or cannot be written, and the key is unspecified.
ConditionKey conditionKey(const Condition& c, std::string& error);

// `text` with the bytes that `part` of a canonical URL never holds raw
// written as %XX, as the decomposer writes them. Parts without escapes
// (the host) and unknown parts come back unchanged.
std::string escapeForPart(uint8_t part, const std::string& text);

// The text a host condition stands for, as the decomposer writes the host
// of http://TEXT/. False (with `error`) when TEXT is no host.
bool canonicalHost(const std::string& text, std::string& host, std::string& error);

}  // namespace urldb::rules
