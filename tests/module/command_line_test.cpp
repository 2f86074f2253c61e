// The conventions every urldb command keeps: --help, one-line usage errors
// that end with the command's usage, exit codes, --container on every
// command that reads a database, and escaped input in messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dbtools/container.h"
#include "dbtools/fixture_database.h"
#include "test_files.h"
#include "tests/cli_run.h"
#include "tests/support/rule_records.h"


namespace urldb {
namespace {

using testing::CliRun;
using testing::cliWords;
using testing::runCliApart;
using testing::TempFile;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The command names `urldb --help` lists, in its order.
std::vector<std::string> listedCommands() {
  const CliRun r = runCliApart("--help");
  std::vector<std::string> names;
  bool inList = false;
  for (const std::string& line : linesOf(r.out)) {
    if (line == "commands:") {
      inList = true;
    } else if (inList && line.rfind("  ", 0) == 0) {
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else if (inList) {
      break;
    }
  }
  return names;
}

// The usage line of a command, from the first line of its --help.
std::string usageOf(const std::string& command) {
  const std::string first = linesOf(runCliApart(command + " --help").out).at(0);
  return first.substr(std::string("usage: ").size());
}

// A usage error: exit 2, nothing on standard output, one line on standard
// error that names the command and what was wrong and ends with the usage.
void expectUsageError(const std::vector<std::string>& args, const std::string& says) {
  const std::string command = args.at(0);
  const CliRun r = runCliApart(args);
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(linesOf(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("urldb: " + command + ": ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  const std::string tail = " (usage: " + usageOf(command) + ")\n";
  ASSERT_GE(r.err.size(), tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
}

TEST(CommandLine, OverviewListsEveryCommandAndTheExitCodes) {
  const CliRun help = runCliApart("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  for (const char* code : {"  0  success", "  1  something was rejected or not found", "  2  usage"})
    EXPECT_NE(help.out.find(code), std::string::npos) << help.out;
  std::vector<std::string> names = listedCommands();
  for (const char* name : {"match", "info", "verify", "probe", "lookup", "dump", "write", "roundtrip",
                           "load-signatures", "stats"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "two commands of one name";

  EXPECT_EQ(runCliApart("help").out, help.out);
  const CliRun bare = runCliApart(std::vector<std::string>{});
  EXPECT_EQ(bare.exitCode, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, help.out) << "no command: the overview, on standard error";

  const CliRun unknown = runCliApart("frobnicate --json");
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_EQ(unknown.err, "urldb: unknown command 'frobnicate' (try: urldb --help)\n");
}

// Every listed command, the ones added later too: --help (anywhere among
// the arguments) prints the usage and every option and exits 0, and an
// unknown option or a value for a flag gives the one usage line.
TEST(CommandLine, EveryCommandHasHelpAndRefusesUnknownOptions) {
  const std::vector<std::string> names = listedCommands();
  ASSERT_GE(names.size(), 10u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const CliRun help = runCliApart(name + " --help");
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("usage: urldb " + name, 0), 0u) << help.out;
    EXPECT_NE(help.out.find("\noptions:\n"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("  --help "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("exit codes"), std::string::npos) << help.out;
    // Each option of the usage line has its own line of help.
    std::istringstream usage(usageOf(name));
    for (std::string word; usage >> word;) {
      const size_t dashes = word.find("--");
      if (dashes == std::string::npos) continue;
      std::string option = word.substr(dashes);
      option = option.substr(0, option.find_first_of("]) "));
      EXPECT_NE(help.out.find("\n  " + option + " "), std::string::npos) << option << "\n" << help.out;
    }
    // No option is declared twice (the parser would only ever see the first).
    std::vector<std::string> declared;
    const std::string options = help.out.substr(help.out.find("\noptions:\n") + 10);
    for (const std::string& line : linesOf(options)) {
      if (line.rfind("  --", 0) == 0) declared.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    std::sort(declared.begin(), declared.end());
    EXPECT_EQ(std::adjacent_find(declared.begin(), declared.end()), declared.end()) << help.out;
    EXPECT_EQ(runCliApart("help " + name).out, help.out);
    EXPECT_EQ(runCliApart(name + " x --bogus -h").out, help.out) << "-h anywhere before --";

    expectUsageError({name, "--no-such-option"}, "unknown option '--no-such-option'");
    expectUsageError({name, "--help=yes"}, "unknown option '--help'");
  }
}

// Wrong invocations of each command, the usage error and what it names.
TEST(CommandLine, BadInvocationsGiveOneUsageLine) {
  struct Case {
    const char* words;
    const char* says;
  };
  const Case cases[] = {
      {"match", "no URL given"},
      {"match --colour http://a.test/", "unknown option '--colour'"},
      {"match --json=yes http://a.test/", "--json takes no value"},
      {"match --threads", "--threads needs a number"},
      {"match --threads 0 -", "--threads needs a number from 1 to 1024, not '0'"},
      {"match --threads 2 --threads 3 -", "--threads is given more than once"},
      {"match --input --json", "--input needs a file"},
      {"match - http://a.test/", "give URLs or an input, not both"},
      {"match - -", "give URLs or an input, not both"},
      {"match --container", "--container needs a file"},
      {"match --container '' http://a.test/", "--container needs a file, not an empty word"},
      {"match --module= http://a.test/", "--module needs a path, not an empty word"},
      {"info extra", "unexpected argument 'extra'"},
      {"info --module", "--module needs a path"},
      {"verify", "give a container file (or --module PATH)"},
      {"verify a b", "give one container file"},
      {"verify a --container b", "give one container file"},
      {"verify ''", "FILE needs a file, not an empty word"},
      {"stats ''", "CONTAINER needs a file, not an empty word"},
      {"compile --out x.urldb a.rules ''", "a SOURCE needs a file, not an empty word"},
      {"probe", "no digest given"},
      {"probe 0a1", "'0a1' is not a hexadecimal digest"},
      {"probe 0a --container", "--container needs a file"},
      {"lookup", "expected 'sig KEY' or 'url KEY'"},
      {"lookup url 1 2", "expected 'sig KEY' or 'url KEY'"},
      {"lookup url 0x1g", "KEY '0x1g' is not a number from 0 to 0xffffffffffffffff"},
      {"lookup url 1 --file x", "--file applies to 'sig' only"},
      {"lookup sig 1 --file=", "--file needs a file"},
      {"dump extra", "unexpected argument 'extra'"},
      {"dump --root 255", "--root takes a root number 0 to 254, not '255'"},
      {"dump --root=-1", "--root takes a root number 0 to 254, not '-1'"},
      {"dump --dot --depth x", "--depth takes a number of levels from 1, not 'x'"},
      {"write --root 1", "--out FILE is required"},
      {"serve --input x", "--squid is required"},
      {"write --out", "--out needs a file"},
      {"write --out a --out b", "--out is given more than once"},
      {"roundtrip extra", "unexpected argument 'extra'"},
      {"load-signatures", "expected a FILE"},
      {"load-signatures a b", "unexpected argument 'b'"},
      {"load-signatures a --container b", "unknown option '--container'"},
      {"stats a b", "unexpected argument 'b'"},
      {"stats a --container b", "give the container once"},
      {"stats --module", "--module needs a path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    expectUsageError(cliWords(c.words), c.says);
  }
}

// "--" ends the options; "--name=VALUE" is "--name VALUE".
TEST(CommandLine, OptionsEndAtDoubleDashAndTakeInlineValues) {
  const CliRun dashed = runCliApart("match -- --json");
  EXPECT_EQ(dashed.exitCode, 1) << "--json after -- is a URL, and not one";
  EXPECT_NE(dashed.err.find("argument 1: missing scheme: --json"), std::string::npos) << dashed.err;
  const CliRun inlined = runCliApart("dump --root=0");
  EXPECT_EQ(inlined.exitCode, 0) << inlined.err;
  EXPECT_EQ(inlined.out, runCliApart("dump --root 0").out);
}

// A small container whose every section differs from the embedded
// database: a rule database of one root that hits every URL with a host.
std::vector<uint8_t> distinctContainer() {
  using namespace testdata;
  auto payloads = dbtools::fixtureSectionPayloads();
  // Exists (Hostname): key 1 is "present".
  payloads[6] = section(2, 418, {}, {{777001, 9}}, {node(1, 2, {}, {entry({777001}, byteKey(1))})});
  return dbtools::packContainer(payloads);
}

// The arguments each command that reads a database needs besides
// --container, and what it prints from the small container only.
struct DatabaseCommand {
  std::vector<std::string> args;
  std::string fromContainer;  // in standard output with --container, not without
};
std::map<std::string, DatabaseCommand> databaseCommands(const std::string& scratch, const std::string& requests) {
  return {
      {"match", {{"http://any.test/"}, "http://any.test/\thit 777001 tag 9\n"}},
      {"info", {{}, "\n      records         3\n"}},
      {"verify", {{}, ": good container, "}},
      {"probe", {{"deadbeef", "01020304"}, "deadbeef  first filter: present"}},
      {"lookup", {{"url", "0x10"}, "key 0x10: number 31004\n"}},
      {"dump", {{}, "Exists (Hostname)"}},
      {"write", {{"--out", scratch}, "wrote 18 bytes of 1 root"}},
      {"roundtrip", {{}, " 1 roots, 1 nodes, 1 entries"}},
      {"stats", {{}, "7 nodes 1\n"}},
      {"decompile", {{}, "rule 777001 tag 9\n"}},
      {"serve", {{"--squid", "--input", requests}, "0 OK tag=\"9\" message=\"blocked by rule 777001\"\n"}},
  };
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Every command that lists --container reads that file, and says so in one
// line naming the file, exit 1, when it is missing or damaged.
TEST(CommandLine, EveryDatabaseCommandReadsTheGivenContainer) {
  const TempFile container("cli-distinct.container", distinctContainer());
  std::vector<uint8_t> cut = distinctContainer();
  cut.resize(cut.size() / 2);
  const TempFile damaged("cli-cut.container", cut);
  const TempFile written("cli-written.records", {});
  const std::string request = "0 http://any.test/\n";
  const TempFile requests("cli-serve.requests", std::vector<uint8_t>(request.begin(), request.end()));
  const auto known = databaseCommands(written.path(), requests.path());
  const std::string missing = container.path() + ".missing";

  size_t checked = 0;
  for (const std::string& name : listedCommands()) {
    if (usageOf(name).find("[--container FILE]") == std::string::npos) continue;
    SCOPED_TRACE(name);
    const auto it = known.find(name);
    ASSERT_NE(it, known.end()) << "a command that reads a database: add its arguments to databaseCommands()";
    const DatabaseCommand& c = it->second;
    ++checked;

    const CliRun from = runCliApart(with({name, "--container", container.path()}, c.args));
    EXPECT_EQ(from.exitCode, 0) << from.err;
    EXPECT_NE(from.out.find(c.fromContainer), std::string::npos) << from.out;
    if (name != "verify") {  // verify needs a file (or --module)
      const CliRun embedded = runCliApart(with({name}, c.args));
      EXPECT_EQ(embedded.out.find(c.fromContainer), std::string::npos) << embedded.out;
    }
    for (const std::string& bad : {damaged.path(), missing}) {
      const CliRun r = runCliApart(with({name, "--container", bad}, c.args));
      EXPECT_EQ(r.exitCode, 1) << r.err;
      ASSERT_EQ(linesOf(r.err).size(), 1u) << r.err;
      EXPECT_EQ(r.err.rfind("urldb: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(checked, known.size()) << "a command of databaseCommands() no longer takes --container";
}

// Bytes that are not printable are escaped wherever a message quotes
// input: a line read from a file, an argument, a file name.
TEST(CommandLine, MessagesEscapeBytesThatAreNotPrintable) {
  // Control bytes, a byte that is not UTF-8, a C1 control in UTF-8, a
  // letter in UTF-8 (kept) and a NUL.
  std::string line = "\x01\x1b[31mred\xff\xc2\x85" "caf\xc3\xa9";
  line += '\0';
  line += 'z';
  const std::string input = "http://fine.test/\n" + line + "\n";
  const TempFile file("cli-binary.input", std::vector<uint8_t>(input.begin(), input.end()));
  const CliRun r = runCliApart("match --input " + file.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(": \\x01\\x1b[31mred\\xff\\xc2\\x85caf\xc3\xa9\\x00z\n"), std::string::npos) << r.err;
  for (const char c : r.err) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7F && b != 0xFF && b != 0x85 && b != 0xC2)) << int(b);
  }
  EXPECT_EQ(linesOf(r.err).size(), 2u) << "the rejected line and the summary:\n" << r.err;

  const struct {
    std::vector<std::string> args;
    std::string says;
  } arguments[] = {
      {{"probe", "0a\tb"}, "urldb: probe: '0a\\tb' is not a hexadecimal digest"},
      {{"lookup", "url", "1\x1b"}, "urldb: lookup: KEY '1\\x1b' is not a number"},
      {{"dump", "--root", "1\n2"}, "urldb: dump: --root takes a root number 0 to 254, not '1\\n2'"},
      {{"stats", "/nonexistent/a\x01z"}, "urldb: stats: cannot open '/nonexistent/a\\x01z'"},
      {{"bad\x7f"}, "urldb: unknown command 'bad\\x7f'"},
  };
  for (const auto& a : arguments) {
    const CliRun run = runCliApart(a.args);
    EXPECT_EQ(run.err.rfind(a.says, 0), 0u) << run.err;
    EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
  }
}

// Text beyond ASCII in arguments reaches the command as typed (UTF-8),
// on Windows too: a URL with a non-ASCII host, a container file name.
TEST(CommandLine, ArgumentsBeyondAsciiArriveAsUtf8) {
  const CliRun url = runCliApart(std::vector<std::string>{"match", "http://caf\xc3\xa9.example/x"});
  EXPECT_EQ(url.exitCode, 0) << url.err;
  EXPECT_EQ(url.out.rfind("http://xn--caf-dma.example/x\t", 0), 0u) << url.out;

  // Written through a path made from UTF-8 on every platform, named apart
  // for this process (the suite runs twice, and the two runs overlap).
  const std::string unique = std::filesystem::path(urldb::testing::cli_run_detail::scratchFile("x")).stem().string();
  const std::u8string name = u8"urldb-cli-caf\u00e9-\u6570-" +
                             std::u8string(unique.begin(), unique.end()) + u8".container";
  const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
  const std::vector<uint8_t> bytes = distinctContainer();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  const std::u8string utf8 = path.u8string();
  const std::string file(utf8.begin(), utf8.end());
  const CliRun stats = runCliApart(std::vector<std::string>{"stats", "--container", file});
  EXPECT_EQ(stats.exitCode, 0) << stats.err;
  EXPECT_NE(stats.out.find("7 nodes 1\n"), std::string::npos) << stats.out;
  const CliRun match = runCliApart(std::vector<std::string>{"match", "--container", file, "http://any.test/"});
  EXPECT_EQ(match.out, "http://any.test/\thit 777001 tag 9\n") << match.err;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

#if !defined(_WIN32)
// Output that cannot be written is a failure: a full device gives exit 1
// and one line, whichever way the command writes (streams or stdio).
TEST(CommandLine, OutputThatCannotBeWrittenFails) {
  for (const std::string args : {"dump", "match http://a.test/", "stats"}) {
    const std::string command = std::string(URLDB_CLI_PATH) + " " + args + " 2>&1 >/dev/full";
    const testing::CliRun run = testing::runShellLine(command);
    EXPECT_EQ(run.exitCode, 1) << args;
    EXPECT_EQ(run.output, "urldb: writing standard output failed\n") << args;
  }
}
#endif

}  // namespace
}  // namespace urldb
