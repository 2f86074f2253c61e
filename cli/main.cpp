/*
 * Picks the command named by the first word and hands it the words that follow. run answers the
 * help forms itself and leaves the parsing of a command's own options to runCommand. main turns an
 * escaping exception into a one-line failure, then checks that standard output was really written
 * before it returns the exit code.
 */
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/printable.h"
#include "hosting/module_host.h"

namespace {

using namespace urldb::cli;

std::string overview() {
  std::string text = "usage: urldb COMMAND [OPTIONS] [ARGUMENTS]\n\ncommands:\n";
  size_t width = 0;
  // The longest name sets the column: if it has 9 letters, a name of 5 is followed by 6 spaces, so
  // the summaries line up.
  for (const Command* c : commands()) width = std::max(width, std::string_view(c->name).size());
  for (const Command* c : commands())
    text += "  " + std::string(c->name) + std::string(width - std::string_view(c->name).size() + 2, ' ') +
            c->summary + "\n";
  text += "\n`urldb COMMAND --help` (or `urldb help COMMAND`) prints the usage and options of a command.\n";
  text += "\n";
  text += exitCodesText();
  return text;
}

int run(const std::vector<std::string>& args) {
  // A bare call is a usage error, so the text goes to standard error with exit 2; asked-for help
  // goes to standard output with exit 0.
  if (args.empty()) {
    std::cerr << overview();
    return kExitUsage;
  }
  if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    if (args.size() == 1) {
      std::cout << overview();
      return kExitSuccess;
    }
    const Command* c = findCommand(args[1]);
    // An unknown name is reported ahead of surplus words, and past this test c is not null.
    if (c == nullptr || args.size() > 2)
      return usageError("help: " + (c == nullptr ? "unknown command " + inQuotes(args[1]) : "give one command") +
                        " (usage: urldb help [COMMAND])");
    std::cout << helpText(*c);
    return kExitSuccess;
  }
  const Command* c = findCommand(args[0]);
  if (c == nullptr) return usageError("unknown command " + inQuotes(args[0]) + " (try: urldb --help)");
  return runCommand(*c, std::vector<std::string>(args.begin() + 1, args.end()));
}

}  // namespace

int main(int argc, char** argv) {
  int code;
  try {
    code = run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {  // HostError among them: one line naming the file
    code = failure(e.what());
  }
  // Output that never reached its file (a full disk, a closed pipe) is a
  // failure, not a success.
  std::cout.flush();
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout) {
    std::cerr << "urldb: writing standard output failed\n";
    // Only a success is changed; a code that already reports a problem is kept.
    if (code == kExitSuccess) code = kExitRejected;
  }
  return code;
}
