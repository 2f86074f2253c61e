// urldb match as a person runs it: arguments, streams on several threads,
// JSON, bad lines, usage errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "client/url_decomposer.h"
#include "test_files.h"
#include "tests/cli_run.h"

namespace urldb {
namespace {

using MatchRun = testing::CliRun;

// Tests hand their arguments to runMatch, which puts the word match in front, runs the tool
// through runCliApart and returns the exit code, standard output and standard error. The output is
// cut up by lines(), and expected URLs are written out or computed by canonical() with the client
// library's decomposer. Exit codes tell the outcomes apart: 2 for wrong usage, 1 for rejected URLs
// or an input that cannot be opened, 0 otherwise. The standard input test bypasses runMatch,
// because it needs a shell pipe.
MatchRun runMatch(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "match");
  return testing::runCliApart(arguments);
}
MatchRun runMatch(const std::string& words) { return runMatch(testing::cliWords(words)); }

// A final newline adds no empty entry, so the size is the number of lines written. A carriage
// return would stay in the text.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A URL that cannot be decomposed gives an empty string.
std::string canonical(const std::string& url) {
  client::DecomposedUrl d;
  return client::decomposeUrl(url, d) ? d.text : "";
}

TEST(MatchCommand, RefusesBadArguments) {
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"", "no URL given"},
      {"--threads 0 -", "--threads needs a number from 1 to 1024"},
      {"--threads many -", "--threads needs a number from 1 to 1024"},
      {"--threads", "--threads needs a number"},
      {"--input", "--input needs a file"},
      {"--colour http://a.test/", "unknown option '--colour'"},
      {"- http://a.test/", "give URLs or an input, not both"},
      {"--input x.txt http://a.test/", "give URLs or an input, not both"},
      {"--threads 2 http://a.test/", "--threads applies to - and --input only"},
  };
  // Usage errors must stay at one line on standard error, so a longer help text printed with the
  // message would fail here.
  for (const auto& c : cases) {
    const MatchRun r = runMatch(c.arguments);
    EXPECT_EQ(r.exitCode, 2) << c.arguments;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  }
  // The arguments are well formed here and only opening the file fails, hence exit code 1 instead
  // of 2.
  const MatchRun missing = runMatch("--input /nonexistent/urls.txt");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("cannot open '/nonexistent/urls.txt'"), std::string::npos) << missing.err;
}

TEST(MatchCommand, ArgumentsGiveTheCanonicalUrlAndReportBadOnes) {
  // The first URL needs its scheme and host lowercased and its a/../ removed. The third fails
  // because 99999 is above 65535, the highest port.
  const MatchRun r = runMatch(std::vector<std::string>{"HTTP://Example.TEST/a/../b", "not a url", "http://h.test:99999/"});
  EXPECT_EQ(r.exitCode, 1);
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  // The URL ends at the first tab and the match result follows it; without a tab, find gives npos
  // and the whole line is compared.
  EXPECT_EQ(out[0].substr(0, out[0].find('\t')), "http://example.test/b");
  EXPECT_NE(r.err.find("urldb: match: argument 2: missing scheme: not a url"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("argument 3: invalid port"), std::string::npos) << r.err;
}

// Many lines on several threads come out in input order, bad lines are
// reported by number and the run goes on; one thread gives the same output.
TEST(MatchCommand, StreamsKeepInputOrderOnEveryThreadCount) {
  std::string input;
  std::vector<std::string> expected;
  std::vector<int> badLines;
  for (int i = 1; i <= 120000; ++i) {  // more than one 4 MB block
    // 997 and 1999 share no multiple up to 120000, so there are exactly 120 bad lines, 60 blank
    // ones and 119820 good URLs.
    if (i % 997 == 0) {
      input += "no scheme here " + std::to_string(i) + "\n";
      badLines.push_back(i);
    } else if (i % 1999 == 0) {
      input += "\n";  // blank lines are skipped
    } else {
      const std::string url = "https://Host" + std::to_string(i % 300) + ".example/p/" + std::to_string(i) + "?q=" + std::to_string(i);
      // Odd lines end in CR LF and even ones in LF. The expected URL is computed without the
      // ending, so a carriage return left on the line would show up as a mismatch.
      input += url + (i % 2 ? "\r\n" : "\n");
      expected.push_back(canonical(url));
    }
  }
  testing::TempFile file("match.input", std::vector<uint8_t>(input.begin(), input.end()));
  std::string firstOutput;
  for (const std::string threads : {"4", "1"}) {
    const std::string args = "--threads " + threads + " --input " + file.path();
    const MatchRun r = runMatch(args);
    EXPECT_EQ(r.exitCode, 1) << args;  // some lines were rejected
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), expected.size()) << args;
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i].substr(0, out[i].find('\t')), expected[i]) << i;
    for (int line : badLines)
      EXPECT_NE(r.err.find("line " + std::to_string(line) + ": missing scheme"), std::string::npos) << line;
    // Rejected lines count as read and blank ones do not: 119820 + 120 gives "119940 URLs read".
    const std::string summary = std::to_string(expected.size() + badLines.size()) + " URLs read, ";
    EXPECT_NE(r.err.find(summary), std::string::npos) << r.err.substr(r.err.size() > 300 ? r.err.size() - 300 : 0);
    EXPECT_NE(r.err.find(" matched, " + std::to_string(badLines.size()) + " rejected, "), std::string::npos);
    // The run on four threads comes first and its output is kept; the run on one thread must then
    // equal it byte for byte, match results included.
    if (firstOutput.empty()) firstOutput = r.out;
    else EXPECT_EQ(r.out, firstOutput);
  }
}

TEST(MatchCommand, JsonGivesOneObjectALine) {
  // The second line holds quotes and a tab, which must come out escaped for the JSON string to
  // stay valid.
  const std::string input = "http://Example.test/x\n\"quoted\"\ttab\n";
  testing::TempFile file("match.json.input", std::vector<uint8_t>(input.begin(), input.end()));
  const MatchRun r = runMatch("--json --input " + file.path());
  EXPECT_EQ(r.exitCode, 1);
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  // Searching backwards from position 0 can only match at the start, so this checks the prefix and
  // leaves the contents of hits open.
  EXPECT_EQ(out[0].rfind("{\"line\":1,\"input\":\"http://Example.test/x\",\"url\":\"http://example.test/x\",\"hits\":[", 0), 0u)
      << out[0];
  // With --json a rejected line also gets its object on standard output, in its place in the
  // order.
  EXPECT_EQ(out[1], "{\"line\":2,\"input\":\"\\\"quoted\\\"\\u0009tab\",\"error\":\"missing scheme\"}");
}

#if !defined(_WIN32)
// "-" reads standard input.
TEST(MatchCommand, DashReadsStandardInput) {
  // The second URL has no newline after it and must still be matched.
  const std::string command = std::string("printf 'http://A.test/\\nhttp://b.test/x' | ") + URLDB_CLI_PATH + " match - 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // A shell pipeline ends with the status of its last command, so this is the exit code of match,
  // not of printf.
  EXPECT_EQ(::pclose(pipe), 0);
  const auto got = lines(out);
  ASSERT_EQ(got.size(), 2u) << out;
  EXPECT_EQ(got[0].substr(0, got[0].find('\t')), "http://a.test/");
  EXPECT_EQ(got[1].substr(0, got[1].find('\t')), "http://b.test/x");
}
#endif

}  // namespace
}  // namespace urldb
