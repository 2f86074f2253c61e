// The one option parser of the urldb command.
//
// Every command declares itself as a Command: its name, a one-line summary,
// its options and what its positional arguments are. The parser derives the
// usage line and the --help text from that declaration, so adding an option
// to a command is one more line in its option list.
//
// Conventions, the same for every command:
//   - an option is a word that starts with "--"; "--name VALUE" and
//     "--name=VALUE" both give a value; every other word (including "-" and
//     "-1") is positional; after "--" every word is positional;
//   - options and positional arguments may come in any order;
//   - "--help" (or "-h") anywhere before "--" prints the command's help on
//     standard output and exits 0;
//   - an unknown option, an option without its value (or with an empty
//     one), a value given to a flag, an option given twice that is not
//     repeatable, a missing required option or too many positional
//     arguments print one line on standard error,
//     "urldb: COMMAND: PROBLEM (usage: urldb COMMAND ...)", and exit 2.
//
// Exit codes of every command: 0 success, 1 something was rejected or not
// found (or a file could not be read or written), 2 usage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace urldb::cli {

constexpr int kExitSuccess = 0;
constexpr int kExitRejected = 1;
constexpr int kExitUsage = 2;

struct Option {
  enum Kind : uint8_t {
    flag,      // --json
    value,     // --root N, at most once
    repeated,  // --include DIR, any number of times, values in order
  };
  const char* name;       // with its dashes: "--threads"
  Kind kind;
  const char* valueName;  // "N", "FILE", "PATH"; nullptr for a flag
  const char* help;       // one line for --help
  bool required = false;  // the command cannot run without it
};

// How many positional arguments a command takes. Commands with rules the
// parser cannot say (one of two forms, not both...) check them themselves.
constexpr size_t kAnyNumber = SIZE_MAX;

class Arguments;

struct Command {
  const char* name;
  const char* summary;          // one line, for `urldb --help`
  std::vector<Option> options;  // --help is implied
  const char* positionals;      // for the usage line: "URL... | -", "" when none
  size_t maxPositionals;        // more are a usage error ("unexpected argument")
  int (*run)(const Arguments& args);
  const char* description = "";  // a few lines for --help, after the usage
};

// The parsed command line of one command.
class Arguments {
 public:
  Arguments(const Command& command, std::vector<std::string> positional,
            std::vector<std::pair<const Option*, std::string>> given)
      : command_(&command), positional_(std::move(positional)), given_(std::move(given)) {}

  const Command& command() const { return *command_; }
  const std::vector<std::string>& positional() const { return positional_; }

  // Whether the option was given (a flag, or an option with a value).
  bool has(std::string_view option) const;
  // The value of a value option, nothing when it was not given.
  std::optional<std::string> value(std::string_view option) const;
  std::string valueOr(std::string_view option, std::string fallback) const {
    return value(option).value_or(std::move(fallback));
  }
  // Every value of a repeated option, in command-line order.
  std::vector<std::string> values(std::string_view option) const;

  // "urldb: COMMAND: PROBLEM (usage: ...)" on standard error; returns 2.
  int usageError(const std::string& problem) const;
  // "urldb: COMMAND: MESSAGE" on standard error; returns 1.
  int failure(const std::string& message) const;

 private:
  const Option* find(std::string_view option) const;

  const Command* command_;
  std::vector<std::string> positional_;
  std::vector<std::pair<const Option*, std::string>> given_;
};

// "urldb NAME [--flag] [--opt VALUE]... POSITIONALS".
std::string usageLine(const Command& command);
// The usage line, the description, one line per option and the exit codes.
std::string helpText(const Command& command);
// The exit codes as `urldb --help` and each command's help list them.
const char* exitCodesText();

// Parses `args` (the words after the command's name) and runs the command:
// its help, a usage error (exit 2) or its run function.
int runCommand(const Command& command, const std::vector<std::string>& args);

// A non-negative decimal number from min to max, nothing when `text` is
// anything else (a sign, spaces, hexadecimal, a fraction).
std::optional<uint64_t> decimalIn(std::string_view text, uint64_t min, uint64_t max);

}  // namespace urldb::cli
