// The decomposer against Node's URL as the oracle: for every corpus line the
// canonical text and the username, hostname, path, query and fragment spans
// must equal Node's href, username, hostname, pathname, search and hash, and
// a URL Node refuses must be refused. Lines marked "!refused" are the
// documented international-name differences: Node accepts, we refuse.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "client/url_decomposer.h"
#include "tests/support/url_mutations.h"

namespace urldb::client {
namespace {

const std::string kCorpus = std::string(URLDB_SOURCE_DIR) + "/tests/data/url_corpus.txt";
const std::string kScript = std::string(URLDB_SOURCE_DIR) + "/tests/unit/url_fields.js";

std::string decodeEscapes(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      const char e = line[i + 1];
      if (e == 't' || e == 'n' || e == 'r' || e == '\\') {
        out += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : '\\';
        ++i;
        continue;
      }
      if (e == 'x' && i + 3 < line.size() && std::isxdigit((unsigned char)line[i + 2]) &&
          std::isxdigit((unsigned char)line[i + 3])) {
        out += char(std::stoi(line.substr(i + 2, 2), nullptr, 16));
        i += 3;
        continue;
      }
    }
    out += line[i];
  }
  return out;
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

// Node's fields per line number of the corpus file `path`.
std::map<int, std::vector<std::string>> runNode(const std::string& path = kCorpus) {
  std::map<int, std::vector<std::string>> byLine;
  const std::string command = "node '" + kScript + "' '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return byLine;
  std::string output;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  if (::pclose(pipe) != 0) return {};
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields = splitTabs(line);
    if (fields.size() >= 2) byLine[std::stoi(fields[0])] = fields;
  }
  return byLine;
}

std::string prefixed(char mark, std::string_view s) { return s.empty() ? "" : mark + std::string(s); }

TEST(UrlDecomposerOracle, AgreesWithNodeOnTheCorpus) {
  const auto node = runNode();
  ASSERT_FALSE(node.empty()) << "node (the oracle) did not run: is nodejs installed?";
  std::ifstream corpus(kCorpus, std::ios::binary);
  ASSERT_TRUE(corpus) << kCorpus;
  std::string line;
  int number = 0, compared = 0;
  while (std::getline(corpus, line)) {
    ++number;
    if (line.empty() || line.rfind("# ", 0) == 0) continue;
    const bool refused = line.rfind("!refused ", 0) == 0;
    const std::string input = decodeEscapes(refused ? line.substr(9) : line);
    const auto found = node.find(number);
    ASSERT_NE(found, node.end()) << "line " << number;
    const std::vector<std::string>& n = found->second;
    DecomposedUrl url;
    std::string reason;
    const bool ok = decomposeUrl(input, url, &reason);
    ++compared;
    const std::string where = "line " + std::to_string(number) + ": " + input.substr(0, 80);
    if (refused) {
      EXPECT_EQ(n[1], "OK") << where << " (Node no longer accepts it)";
      EXPECT_FALSE(ok) << where << " gives " << url.text;
      continue;
    }
    if (n[1] == "ERR") {
      EXPECT_FALSE(ok) << where << " gives " << url.text << ", Node refuses it";
      continue;
    }
    ASSERT_EQ(n.size(), 8u) << where;
    ASSERT_TRUE(ok) << where << ": " << reason << ", Node gives " << n[2];
    EXPECT_EQ(url.text, n[2]) << where;
    EXPECT_EQ(spanText(url, url.parts.username), n[3]) << where;
    EXPECT_EQ(spanText(url, url.parts.hostname.whole), n[4]) << where;
    EXPECT_EQ(spanText(url, url.parts.path.whole), n[5]) << where;
    EXPECT_EQ(prefixed('?', spanText(url, url.parts.parameters.whole)), n[6]) << where;
    EXPECT_EQ(prefixed('#', spanText(url, url.parts.fragment)), n[7]) << where;
  }
  EXPECT_GT(compared, 300);
}

std::vector<std::string> corpusUrls() {
  std::vector<std::string> urls;
  std::ifstream corpus(kCorpus, std::ios::binary);
  std::string line;
  while (std::getline(corpus, line)) {
    if (line.empty() || line.rfind("# ", 0) == 0) continue;
    urls.push_back(decodeEscapes(line.rfind("!refused ", 0) == 0 ? line.substr(9) : line));
  }
  return urls;
}

// A URL as one corpus line.
std::string escapeLine(const std::string& url) {
  std::string line;
  for (size_t i = 0; i < url.size(); ++i) {
    const unsigned char c = url[i];
    if (c == '\\') {
      line += "\\\\";
    } else if (c < 0x20 || c == 0x7F || (i == 0 && (c == '#' || c == '!'))) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      line += escape;
    } else {
      line += char(c);
    }
  }
  return line;
}

struct NodeFields {
  std::string href, username, hostname, pathname, search, hash;
};

std::string percentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1]) &&
        std::isxdigit((unsigned char)s[i + 2])) {
      out += char(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Holds a right-to-left letter or an Arabic digit (Hebrew, Arabic, Syriac,
// Thaana, NKo and their presentation forms), raw or percent-encoded.
bool holdsRightToLeft(const std::string& url) {
  const std::string s = percentDecoded(url);
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = s[i];
    if (c >= 0xD6 && c <= 0xDF) return true;  // U+0580..U+07FF
    if (c == 0xEF && i + 1 < s.size() && (unsigned char)s[i + 1] >= 0xAC && (unsigned char)s[i + 1] <= 0xBB)
      return true;  // U+FB00..U+FEFF
  }
  return false;
}

bool dotSegment(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) c = char(std::tolower((unsigned char)c));
  return lower == "." || lower == ".." || lower == "%2e" || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Why Node's answer may differ from ours where ours follows the URL
// standard (the SDK header lists these), or "" for an unexplained one.
std::string knownDifference(const std::string& input, bool ok, const std::string& reason, const DecomposedUrl& url,
                            const std::vector<std::string>& n) {
  if (n[1] != "OK" || n.size() != 8) return "";
  const NodeFields node{n[2], n[3], n[4], n[5], n[6], n[7]};
  // CheckBidi: every label of a name with right-to-left labels must
  // satisfy the Bidi rule; Node does not check it.
  if (!ok && reason == "invalid international domain name" && holdsRightToLeft(input)) return "bidi rule";
  // An A-label whose Punycode ends in "-" stands for ASCII alone, which
  // IDNA refuses as a label that should not have been encoded.
  if (!ok && reason == "invalid international domain name") {
    const std::string labels = "." + node.hostname + ".";
    for (size_t at = labels.find(".xn--"); at != std::string::npos; at = labels.find(".xn--", at + 1)) {
      const size_t end = labels.find('.', at + 1);
      if (labels[end - 1] == '-') return "ascii-only a-label";
    }
  }
  if (!ok) return "";
  // Node leaves some "." and ".." segments in the path.
  size_t from = 1;
  while (from <= node.pathname.size() && !node.pathname.empty() && node.pathname[0] == '/') {
    const size_t slash = std::min(node.pathname.find('/', from), node.pathname.size());
    if (dotSegment(std::string_view(node.pathname).substr(from, slash - from))) return "node keeps a dot segment";
    from = slash + 1;
  }
  // Node takes a file path's first segment "X:..." for a drive letter.
  const std::string& p = node.pathname;
  if (node.href.rfind("file:", 0) == 0 && p.size() >= 4 && std::isalpha((unsigned char)p[1]) &&
      (p[2] == ':' || p[2] == '|') && p[3] != '/')
    return "node drive letter";
  // A non-special path ending in "..": Node drops its last empty segment.
  if (node.pathname.empty() && spanText(url, url.parts.path.whole) == "/" &&
      std::string(url.text).erase(url.parts.path.whole.start, 1) == node.href)
    return "node drops a last empty segment";
  return "";
}

// Mutants of the corpus (URLDB_URL_MUTANTS of them, 10,000 by default;
// 100000 for the full check) against Node: the same URLs accepted, with
// the same text and parts, except where a known difference explains it.
// Prints how many agree and how many differ for each known reason.
TEST(UrlDecomposerOracle, AgreesWithNodeOnMutatedUrls) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node (the oracle) is not installed";
  const std::vector<std::string> mutants = testdata::urlMutants(corpusUrls(), testdata::urlMutantCount(10000));
  const std::string path = ::testing::TempDir() + "urldb_url_mutants.txt";
  {
    std::ofstream file(path, std::ios::binary);
    for (const std::string& url : mutants) file << escapeLine(url) << '\n';
  }
  const auto node = runNode(path);
  std::remove(path.c_str());
  ASSERT_EQ(node.size(), mutants.size()) << "node gave no answer for some mutants";
  size_t agreed = 0;
  std::map<std::string, size_t> known;
  std::string unexplained;
  for (size_t i = 0; i < mutants.size(); ++i) {
    const std::vector<std::string>& n = node.at(int(i + 1));
    DecomposedUrl url;
    std::string reason;
    const bool ok = decomposeUrl(mutants[i], url, &reason);
    std::string ours = "ERR (" + reason + ")";
    if (ok) {
      ours = "OK " + url.text + " | " + std::string(spanText(url, url.parts.username)) + " | " +
             std::string(spanText(url, url.parts.hostname.whole)) + " | " +
             std::string(spanText(url, url.parts.path.whole)) + " | " +
             prefixed('?', spanText(url, url.parts.parameters.whole)) + " | " +
             prefixed('#', spanText(url, url.parts.fragment));
    }
    std::string theirs = "ERR";
    if (n[1] == "OK" && n.size() == 8)
      theirs = "OK " + n[2] + " | " + n[3] + " | " + n[4] + " | " + n[5] + " | " + n[6] + " | " + n[7];
    if (ok == (n[1] == "OK") && (!ok || ours == theirs)) {
      ++agreed;
      continue;
    }
    const std::string why = knownDifference(mutants[i], ok, reason, url, n);
    if (!why.empty()) {
      ++known[why];
      continue;
    }
    unexplained += "  " + escapeLine(mutants[i]) + "\n      ours: " + escapeLine(ours) + "\n      node: " +
                   escapeLine(theirs) + "\n";
  }
  std::string summary = std::to_string(agreed) + " of " + std::to_string(mutants.size()) + " mutants agree with Node";
  for (const auto& [why, count] : known) summary += "; " + why + ": " + std::to_string(count);
  std::printf("%s\n", summary.c_str());
  EXPECT_TRUE(unexplained.empty()) << summary << "; unexplained:\n" << unexplained;
}

}  // namespace
}  // namespace urldb::client
