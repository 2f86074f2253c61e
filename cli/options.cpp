/*
 * Parses a command's words against its declared options and builds the usage and help texts from
 * the same declarations. runCommand sorts the words into positionals and pairs of option and
 * value, checks them, and passes both to the command's run function as an Arguments. Each pair
 * points into the command's option list and lookups compare those addresses, so the Command and
 * its list must stay in place while an Arguments refers to them. Bad command lines end in
 * usageErrorOf, which adds the usage line to the message.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <stdexcept>

#include "cli/commands.h"
#include "cli/printable.h"

namespace urldb::cli {

namespace {

// The size test keeps a bare "--" from counting as an option; the parser treats it as the end of
// the options.
bool isOptionWord(std::string_view word) { return word.size() > 2 && word.starts_with("--"); }

// What a value option's missing value is called in its message.
std::string valueNoun(const Option& option) {
  // valueName must not be null here, which holds because flags are dealt with before a value is
  // asked for. A name outside the list is shown as it is: URL gives "a value (URL)".
  const std::string_view v = option.valueName;
  if (v == "FILE") return "a file";
  if (v == "PATH") return "a path";
  if (v == "DIR") return "a directory";
  if (v == "CONTAINER") return "a container file";
  if (v == "LIST") return "a list file";
  if (v == "N" || v == "D" || v == "COUNT") return "a number";
  return "a value (" + std::string(v) + ")";
}

std::string synopsisOf(const Option& option) {
  std::string s = option.name;
  if (option.kind != Option::flag) {
    s += ' ';
    s += option.valueName;
  }
  // Brackets mark what may be left out, and the dots follow them: a repeated "--include DIR" reads
  // "--include DIR..." when required and "[--include DIR]..." when not.
  if (option.required) return option.kind == Option::repeated ? s + "..." : s;
  std::string bracketed = "[";
  bracketed += s;
  bracketed += ']';
  if (option.kind == Option::repeated) bracketed += "...";
  return bracketed;
}

int usageErrorOf(const Command& command, const std::string& problem) {
  return usageError(std::string(command.name) + ": " + problem + " (usage: " + usageLine(command) + ")");
}

const Option* findOption(const Command& command, std::string_view name) {
  // The loop must bind by reference, since the address of the list's own element is returned and
  // later compared.
  for (const Option& o : command.options)
    if (name == o.name) return &o;
  return nullptr;
}

}  // namespace

// Asking for an option the command never declared is a fault in the
// command's code; it fails loudly rather than read as "not given".
const Option* Arguments::find(std::string_view option) const {
  const Option* o = findOption(*command_, option);
  if (o == nullptr)
    throw std::logic_error(std::string(command_->name) + ": asks for the undeclared option " + std::string(option));
  return o;
}

bool Arguments::has(std::string_view option) const {
  const Option* o = find(option);
  return o != nullptr &&
         std::any_of(given_.begin(), given_.end(), [&](const auto& g) { return g.first == o; });
}

std::optional<std::string> Arguments::value(std::string_view option) const {
  const Option* o = find(option);
  // Searching from the back gives the last value should a repeated option be asked for this way. A
  // given flag yields an empty string, not nothing.
  for (auto it = given_.rbegin(); it != given_.rend(); ++it)
    if (it->first == o) return it->second;
  return std::nullopt;
}

std::vector<std::string> Arguments::values(std::string_view option) const {
  const Option* o = find(option);
  std::vector<std::string> out;
  for (const auto& g : given_)
    if (g.first == o) out.push_back(g.second);
  return out;
}

int Arguments::usageError(const std::string& problem) const { return usageErrorOf(*command_, problem); }

int Arguments::failure(const std::string& message) const {
  // The cli:: prefix is needed: without it the name would find this member function, which would
  // call itself without end.
  return cli::failure(std::string(command_->name) + ": " + message);
}

std::string usageLine(const Command& command) {
  std::string line = "urldb ";
  line += command.name;
  for (const Option& o : command.options) {
    line += ' ';
    line += synopsisOf(o);
  }
  // A null pointer and an empty string both mean that the command takes no positionals, and the
  // null test has to come first.
  if (command.positionals != nullptr && *command.positionals != '\0') {
    line += ' ';
    line += command.positionals;
  }
  return line;
}

const char* exitCodesText() {
  return "exit codes (the same for every command):\n"
         "  0  success\n"
         "  1  something was rejected or not found, or a file could not be read or written\n"
         "  2  usage: an unknown command or option, a missing or bad argument\n";
}

std::string helpText(const Command& command) {
  std::string text = "usage: " + usageLine(command) + "\n\n";
  text += command.summary;
  text += "\n";
  if (command.description != nullptr && *command.description != '\0') {
    text += "\n";
    text += command.description;
    // Adds the line end only when the description lacks one, so the options heading still has a
    // blank line before it.
    if (text.back() != '\n') text += '\n';
  }
  struct Row {
    std::string left;
    std::string help;
  };
  std::vector<Row> rows;
  for (const Option& o : command.options) {
    std::string left = o.name;
    if (o.kind != Option::flag) left += std::string(" ") + o.valueName;
    std::string help = o.help;
    if (o.kind == Option::repeated) help += " (may be given more than once)";
    if (o.required) help += " (required)";
    rows.push_back({std::move(left), std::move(help)});
  }
  // --help is not in the declared list, so its row is added by hand, before the width is measured
  // so that it lines up too.
  rows.push_back({"--help", "print this help and exit"});
  size_t width = 0;
  // Two passes are needed because the padding depends on the widest row: next to "--root N" with 8
  // characters, "--json" with 6 gets 4 spaces.
  for (const Row& r : rows) width = std::max(width, r.left.size());
  text += "\noptions:\n";
  for (const Row& r : rows) text += "  " + r.left + std::string(width - r.left.size() + 2, ' ') + r.help + "\n";
  text += "\n";
  text += exitCodesText();
  return text;
}

int runCommand(const Command& command, const std::vector<std::string>& args) {
  // Help is looked for before anything is parsed, so it is printed even when other words are wrong
  // or a required option is absent. It also wins where a value was expected, as in "--root
  // --help".
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      std::cout << helpText(command);
      return kExitSuccess;
    }
  }
  auto usage = [&](const std::string& problem) { return usageErrorOf(command, problem); };
  std::vector<std::string> positional;
  std::vector<std::pair<const Option*, std::string>> given;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Once the options have ended, every word is positional, even "--json" or a second "--".
    if (optionsEnded || !isOptionWord(word)) {
      if (!optionsEnded && word == "--") {
        optionsEnded = true;
        continue;
      }
      positional.push_back(word);
      continue;
    }
    // Only the first equals sign splits the word, so "--root=5" gives "--root" and 5, and a value
    // may contain further equals signs. Without one, substr returns the whole word as the name.
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const Option* option = findOption(command, name);
    if (option == nullptr) return usage("unknown option " + inQuotes(name));
    if (option->kind == Option::flag) {
      if (equals != std::string::npos) return usage(name + " takes no value");
      given.emplace_back(option, std::string());
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = word.substr(equals + 1);
    } else if (i + 1 < args.size() && !isOptionWord(args[i + 1]) && args[i + 1] != "--") {
      // Advancing i consumes the value, which would otherwise be read again as a positional. A
      // next word such as "-" or "-1" is accepted, but one that looks like an option is not; such
      // a value has to be written with an equals sign.
      value = args[++i];
    } else {
      return usage(name + " needs " + valueNoun(*option));
    }
    // No option's value may be empty: an empty file name or number is a
    // slip (an unset shell variable), never a choice.
    if (value.empty()) return usage(name + " needs " + valueNoun(*option) + ", not an empty word");
    // Repeated options skip this test and collect their values in the order given.
    if (option->kind == Option::value &&
        std::any_of(given.begin(), given.end(), [&](const auto& g) { return g.first == option; }))
      return usage(name + " is given more than once");
    given.emplace_back(option, std::move(value));
  }
  // This has to wait until every word is parsed, since options may come in any order. o is a
  // reference into the same list the pairs point to, so comparing addresses works.
  for (const Option& o : command.options) {
    if (!o.required) continue;
    if (std::none_of(given.begin(), given.end(), [&](const auto& g) { return g.first == &o; }))
      return usage(std::string(o.name) + (o.kind == Option::flag ? "" : std::string(" ") + o.valueName) +
                   " is required");
  }
  // The index names the first word too many: with a maximum of 1 and the words a and b, it quotes
  // b. With kAnyNumber the test cannot be true.
  if (positional.size() > command.maxPositionals)
    return usage("unexpected argument " + inQuotes(positional[command.maxPositionals]));
  return command.run(Arguments(command, std::move(positional), std::move(given)));
}

std::optional<uint64_t> decimalIn(std::string_view text, uint64_t min, uint64_t max) {
  uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  // from_chars skips no spaces and takes no sign for an unsigned type, and it reports a number too
  // large for 64 bits as an error. It stops quietly at the first other character, so the end must
  // be compared as well: "12x" stops at x and is refused, while "007" is 7.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
  return value;
}

}  // namespace urldb::cli
