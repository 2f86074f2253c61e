// Deterministic URL mutants for the decomposer's agreement tests: each
// mutant is a seed URL (valid UTF-8) with one to three edits between its
// characters (a token inserted, a range
// replaced by a token or removed, a range upper- or lowercased), the tokens
// chosen for what URL parsing and IDNA treat specially.
#pragma once

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace urldb::testdata {

inline const std::vector<std::string>& urlMutationTokens() {
  static const std::vector<std::string> tokens = {
      // Delimiters and other ASCII the parser or the host rules care about.
      "/", "\\", "?", "#", "@", ":", "[", "]", "%", ".", "&", "=", "~", "+", "-", "_", "^", "|", "<", ">",
      "\"", "'", "`", "{", "}", "!", "$", ";", ",", "*", "(", ")", " ", "\t", "\n", "\x7F", "\x01",
      // Escapes, dot segments, ports, numbers, A-labels.
      "%2e", "%2E", "%41", "%00", "%C3%BC", "%FF", "%25", "%3A", "%E3%80%82", "xn--", "XN--", "xn--4ca",
      "..", "/./", "/../", "/%2e%2e/", ":8080", ":80", ":443", ":65536", "0x7f.", "1.2.3.4", "0300.", "[::1]",
      "//", "user:pw@", "A", "Z",
      // Letters, stops, joiners, marks and symbols outside ASCII.
      "\xC3\xBC", "\xC3\x9F", "\xC3\xA9", "\xC3\x9C", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE3\x80\x82", "\xEF\xBC\x8E",
      "\xEF\xBD\x86", "\xEF\xBC\xA1", "\xC2\xAD", "\xE2\x80\x8D", "\xE2\x80\x8C", "\xD7\x90", "\xD8\xA8",
      "\xE2\x98\x83", "\xF0\x9F\x98\x80", "\xCC\x81", "\xE2\x92\x88", "\xC7\x85", "\xE2\x84\xAA", "\xEF\xBF\xBD",
      "\xCE\xA3", "\xD9\xA1", "\xE0\xA5\x8D",
  };
  return tokens;
}

// `count` mutants of `seeds`, the same for the same arguments.
inline std::vector<std::string> urlMutants(const std::vector<std::string>& seeds, size_t count, uint32_t seed = 19) {
  std::mt19937 random(seed);
  const std::vector<std::string>& tokens = urlMutationTokens();
  std::vector<std::string> out;
  out.reserve(count);
  for (size_t m = 0; m < count; ++m) {
    std::string url = seeds[random() % seeds.size()];
    const int edits = 1 + int(random() % 3);
    for (int e = 0; e < edits; ++e) {
      // Edits fall between characters, so a mutant stays valid UTF-8.
      auto boundary = [&](size_t i) {
        while (i < url.size() && (static_cast<unsigned char>(url[i]) & 0xC0) == 0x80) ++i;
        return i;
      };
      const size_t at = boundary(url.empty() ? 0 : random() % (url.size() + 1));
      const size_t span = boundary(std::min<size_t>(url.size(), at + random() % 4)) - at;
      const std::string& token = tokens[random() % tokens.size()];
      switch (random() % 5) {
        case 0: case 1: url.insert(at, token); break;
        case 2: url.replace(at, span, token); break;
        case 3: url.erase(at, span); break;
        default:
          for (size_t i = at; i < at + span; ++i) {
            char& c = url[i];
            if (c >= 'a' && c <= 'z') c = char(c - 32);
            else if (c >= 'A' && c <= 'Z') c = char(c + 32);
          }
      }
    }
    if (url.empty()) url = seeds[m % seeds.size()];
    out.push_back(url);
  }
  return out;
}

// How many mutants a test makes: `brief` unless URLDB_URL_MUTANTS says.
inline size_t urlMutantCount(size_t brief) {
  const char* set = std::getenv("URLDB_URL_MUTANTS");
  return set != nullptr && std::atol(set) > 0 ? size_t(std::atol(set)) : brief;
}

}  // namespace urldb::testdata
