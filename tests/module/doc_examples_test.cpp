// The documentation's examples, run as a reader would run them: in a page
// under docs/, a fenced block whose first line names a file in a comment
// ("# my.rules", "! list.txt") is that file's text, and a block of
// "$ urldb ..." lines is a session whose every other line is what the
// command prints (standard output and standard error as a terminal shows
// them). Each page's blocks are taken in order in a scratch folder of their
// own, so a page cannot show output the command no longer prints.
//
// A command line with shell syntax beyond single quotes (a pipe, a
// redirection) or one that starts another program is the reader's to try:
// it is not run here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/cli_run.h"

namespace urldb {
namespace {

namespace fs = std::filesystem;

struct Block {
  int line = 0;  // of the opening fence, for messages
  std::vector<std::string> lines;
};

std::vector<Block> fencedBlocks(const std::string& page) {
  std::vector<Block> blocks;
  std::istringstream in(page);
  std::string line;
  int number = 0;
  bool inside = false;
  while (std::getline(in, line)) {
    ++number;
    if (line.rfind("```", 0) == 0) {
      if (!inside) blocks.push_back(Block{number, {}});
      inside = !inside;
    } else if (inside) {
      blocks.back().lines.push_back(line);
    }
  }
  return blocks;
}

// "my.rules" from "# my.rules", "list.txt" from "! list.txt"; empty when
// the line names no file.
std::string namedFile(const std::string& first) {
  if (first.size() < 3 || (first[0] != '#' && first[0] != '!') || first[1] != ' ') return {};
  const std::string name = first.substr(2);
  if (name.find_first_of(" /\\") != std::string::npos || name.find('.') == std::string::npos) return {};
  return name;
}

// The arguments of "$ urldb ARG...", words split at spaces and taken as
// they stand inside single quotes; nothing when the line is not one this
// test runs.
std::optional<std::vector<std::string>> urldbArguments(const std::string& line) {
  static const std::string kPrompt = "$ urldb ";
  if (line.rfind(kPrompt, 0) != 0) return std::nullopt;
  std::vector<std::string> args;
  std::string word;
  bool inWord = false, quoted = false;
  for (const char c : line.substr(kPrompt.size())) {
    if (quoted) {
      if (c == '\'') quoted = false;
      else word += c;
    } else if (c == '\'') {
      quoted = inWord = true;
    } else if (c == ' ') {
      if (inWord) args.push_back(word);
      word.clear();
      inWord = false;
    } else if (std::string_view("|<>\"`;&$\\*?()").find(c) != std::string_view::npos) {
      return std::nullopt;  // shell syntax
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quoted) return std::nullopt;
  if (inWord) args.push_back(word);
  return args;
}

// The text of `page` from the heading "### NAME" to the next heading of that
// level or above, without its fenced blocks (the usage line stands in one).
std::string sectionProse(const std::string& page, const std::string& name) {
  const size_t start = page.find("\n### " + name + "\n");
  if (start == std::string::npos) return {};
  size_t end = page.find("\n#", start + 1);
  while (end != std::string::npos && page.compare(end, 5, "\n### ") != 0 && page.compare(end, 4, "\n## ") != 0)
    end = page.find("\n#", end + 1);
  std::string prose;
  bool fenced = false;
  std::istringstream in(page.substr(start, end == std::string::npos ? std::string::npos : end - start));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) fenced = !fenced;
    else if (!fenced) prose += line + "\n";
  }
  return prose;
}

// The option names ("--json") of a command's help, and the words of its
// help's usage line; the commands of `urldb --help`.
std::vector<std::string> helpOptions(const std::string& help) {
  std::vector<std::string> options;
  const size_t from = help.find("\noptions:\n");
  if (from == std::string::npos) return options;
  std::istringstream in(help.substr(from + 10));
  for (std::string line; std::getline(in, line) && line.rfind("  --", 0) == 0;)
    options.push_back(line.substr(2, line.find(' ', 2) - 2));
  return options;
}
std::vector<std::string> commandNames(const std::string& help) {
  std::vector<std::string> names;
  const size_t from = help.find("\ncommands:\n");
  if (from == std::string::npos) return names;
  std::istringstream in(help.substr(from + 11));
  for (std::string line; std::getline(in, line) && line.rfind("  ", 0) == 0;)
    names.push_back(line.substr(2, line.find(' ', 2) - 2));
  return names;
}
std::vector<std::string> optionsNamedIn(const std::string& prose) {
  std::vector<std::string> named;
  for (size_t at = prose.find("`--"); at != std::string::npos; at = prose.find("`--", at + 1)) {
    size_t end = at + 3;
    while (end < prose.size() && (std::isalnum(static_cast<unsigned char>(prose[end])) || prose[end] == '-')) ++end;
    if (end > at + 3) named.push_back(prose.substr(at + 1, end - at - 1));
  }
  return named;
}

std::string readPage(const std::string& name) {
  std::ifstream file(fs::path(URLDB_SOURCE_DIR) / "docs" / name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

struct Session {
  std::vector<std::string> args;
  std::string expected;
  int blockLine = 0;
};

class DocExamples : public ::testing::Test {
 protected:
  void SetUp() override { home = fs::current_path(); }
  void TearDown() override {
    fs::current_path(home);
    if (!dir.empty()) fs::remove_all(dir);
  }

  // Writes the page's files and runs its sessions in order; returns the
  // sessions that ran, each with what the command printed.
  std::vector<std::pair<Session, std::string>> runPage(const std::string& name) {
    const std::string page = readPage(name);
    EXPECT_FALSE(page.empty()) << "docs/" << name;

    // Beside the test's own folder rather than in the temporary folder: under
    // Wine that is on another drive than the command's path, which names no
    // drive, so the command would not be found from there.
    dir = home / ("urldb-docs-" + std::to_string(::getpid()) + "-" + fs::path(name).stem().string());
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);

    std::vector<std::pair<Session, std::string>> ran;
    for (const Block& block : fencedBlocks(page)) {
      if (block.lines.empty()) continue;
      if (const std::string target = namedFile(block.lines.front()); !target.empty()) {
        std::ofstream out(target, std::ios::binary);
        for (const std::string& l : block.lines) out << l << "\n";
        continue;
      }
      if (block.lines.front().rfind("$ ", 0) != 0) continue;
      std::optional<Session> session;
      auto finish = [&] {
        if (!session) return;
        const testing::CliRun run = testing::runCli(session->args);
        ran.emplace_back(*session, run.output);
        session.reset();
      };
      for (const std::string& l : block.lines) {
        if (l.rfind("$ ", 0) == 0) {
          finish();
          if (auto args = urldbArguments(l)) session = Session{*args, {}, block.line};
        } else if (session) {
          session->expected += l + "\n";
        }
      }
      finish();
    }
    fs::current_path(home);
    return ran;
  }

  static void expectPrinted(const std::string& page, const std::vector<std::pair<Session, std::string>>& ran) {
    for (const auto& [session, printed] : ran) {
      std::string shown = "urldb";
      for (const std::string& a : session.args) shown += " " + a;
      EXPECT_EQ(printed, session.expected)
          << "docs/" << page << ", the block at line " << session.blockLine << ": " << shown;
    }
  }

  static bool ranOne(const std::vector<std::pair<Session, std::string>>& ran, const std::string& command, const char* option,
                     bool withOption) {
    for (const auto& [session, printed] : ran) {
      if (session.args.empty() || session.args.front() != command) continue;
      const bool has = std::find(session.args.begin(), session.args.end(), option) != session.args.end();
      if (has == withOption) return true;
    }
    return false;
  }

  fs::path home, dir;
};

TEST_F(DocExamples, TheRuleLanguageTutorialPrintsWhatThePageShows) {
  const auto ran = runPage("rules.md");
  expectPrinted("rules.md", ran);
  // The tutorial's own steps are among them: a page whose sessions this
  // test no longer finds would pass without checking anything.
  EXPECT_TRUE(ranOne(ran, "compile", "--out", true));
  EXPECT_TRUE(ranOne(ran, "match", "--explain", false));
  EXPECT_TRUE(ranOne(ran, "match", "--explain", true));
  EXPECT_TRUE(ranOne(ran, "decompile", "--container", true));
}

TEST_F(DocExamples, TheFilterListPagePrintsWhatItShows) {
  const auto ran = runPage("filter-lists.md");
  expectPrinted("filter-lists.md", ran);
  EXPECT_TRUE(ranOne(ran, "compile", "--adblock", true));
  EXPECT_TRUE(ranOne(ran, "match", "--verdict", true));
}

TEST_F(DocExamples, TheCommandPagePrintsWhatItShows) {
  const auto ran = runPage("command.md");
  expectPrinted("command.md", ran);
  EXPECT_TRUE(ranOne(ran, "match", "--explain", true));
}

// docs/command.md against the command's own help: every command's usage
// line as `urldb COMMAND --help` prints it, every option of the command
// named in its section (the serve options in docs/squid.md, the database
// options once for all), and no option named there that the command lacks.
TEST_F(DocExamples, TheCommandPageHoldsEveryCommandAndOptionAndNoOther) {
  const std::string page = readPage("command.md");
  const std::string squid = readPage("squid.md");
  const testing::CliRun list = testing::runCliApart(std::vector<std::string>{"--help"});
  ASSERT_EQ(list.exitCode, 0);
  const std::vector<std::string> commands = commandNames(list.out);
  ASSERT_FALSE(commands.empty()) << list.out;
  const std::string shared = page.substr(page.find("## Choosing the database"));
  for (const std::string& command : commands) {
    const testing::CliRun help = testing::runCliApart({command, "--help"});
    ASSERT_EQ(help.exitCode, 0) << command;
    const std::string usage = help.out.substr(0, help.out.find('\n'));
    ASSERT_EQ(usage.rfind("usage: ", 0), 0u) << help.out;
    EXPECT_NE(page.find("\n" + usage.substr(7) + "\n"), std::string::npos)
        << "docs/command.md lacks the usage line of " << command << ": " << usage.substr(7);
    const std::string prose = sectionProse(page, command) + (command == "serve" ? squid : "");
    EXPECT_FALSE(prose.empty()) << "docs/command.md has no section ### " << command;
    const std::vector<std::string> options = helpOptions(help.out);
    for (const std::string& option : options) {
      if (option == "--help") continue;
      const bool shared_option = option == "--container" || option == "--module";
      EXPECT_NE((shared_option ? shared : prose).find("`" + option), std::string::npos)
          << "docs/command.md does not describe " << command << " " << option;
    }
    for (const std::string& named : optionsNamedIn(prose)) {
      if (command == "serve") break;  // docs/squid.md names other commands' options too
      EXPECT_NE(std::find(options.begin(), options.end(), named), options.end())
          << "docs/command.md names " << named << " under " << command << ", which it does not take";
    }
  }
}

// docs/library.md quotes examples/CMakeLists.txt, which the install check
// builds against an install: the quote must stand in the file as it is.
TEST_F(DocExamples, TheLibraryPageQuotesTheExampleProjectAsItIs) {
  const std::string page = readPage("library.md");
  std::ifstream file(fs::path(URLDB_SOURCE_DIR) / "examples" / "CMakeLists.txt", std::ios::binary);
  const std::string project((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(project.empty());
  const size_t open = page.find("```cmake\n");
  ASSERT_NE(open, std::string::npos) << "docs/library.md quotes no CMake project";
  const size_t close = page.find("\n```", open + 9);
  const std::string quoted = page.substr(open + 9, close - open - 9 + 1);
  EXPECT_NE(project.find(quoted), std::string::npos) << "not in examples/CMakeLists.txt:\n" << quoted;
}

}  // namespace
}  // namespace urldb
