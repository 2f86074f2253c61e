// The decomposer against Node's URL as the oracle: for every corpus line the
// canonical text and the username, hostname, path, query and fragment spans
// must equal Node's href, username, hostname, pathname, search and hash, and
// a URL Node refuses must be refused. Lines marked "!refused" are the
// documented international-name differences: Node accepts, we refuse.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "client/url_decomposer.h"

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

// Node's fields per corpus line number.
std::map<int, std::vector<std::string>> runNode() {
  std::map<int, std::vector<std::string>> byLine;
  const std::string command = "node '" + kScript + "' '" + kCorpus + "'";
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

}  // namespace
}  // namespace urldb::client
