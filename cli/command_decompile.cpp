// urldb decompile: the loaded rule trees as rules in the rule language.
//
//   urldb decompile [--root N] [--out FILE] [--container FILE] [--module PATH]
//
// Compiling the output gives section 7 again, byte for byte, when the
// section is in the form the compiler writes (docs/rules.md).
#include <iostream>

#include "cli/commands.h"
#include "cli/database_options.h"
#include "cli/loaded_rules.h"
#include "cli/printable.h"
#include "cli/rule_database_session.h"
#include "rules/container_output.h"

namespace urldb::cli {

namespace {

int runDecompile(const Arguments& args) {
  std::optional<uint64_t> root;
  if (const int code = readRootOption(args, root); code >= 0) return code;
  RuleDatabaseSession session(args);
  if (const std::string error = session.open(); !error.empty()) return args.failure(error);
  rules::DecompileInput input;
  if (const std::string error = readLoadedRules(session, input); !error.empty()) return args.failure(error);
  if (const std::string error = missingRoot(root, input.roots.size()); !error.empty()) return args.failure(error);
  const std::string container = containerFileOf(args);
  input.origin = container.empty() ? "the module's embedded database" : printable(container);
  const std::string text = rules::decompile(input, root ? std::optional<size_t>(*root) : std::nullopt);
  if (const auto out = args.value("--out")) {
    try {
      rules::writeFileReplacing(*out, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    } catch (const rules::ContainerOutputError& e) {
      return args.failure(printable(e.what()));
    }
    return 0;
  }
  std::cout << text;
  std::cout.flush();
  return std::cout ? 0 : args.failure("cannot write the standard output");
}

}  // namespace

const Command& decompileCommand() {
  static const Command command{
      "decompile",
      "print the rule trees as rules in the rule language",
      withDatabaseOptions({
          {"--root", Option::value, "N", "only root N (0 to 254)"},
          {"--out", Option::value, "FILE", "write the rules to FILE instead of the standard output"},
      }),
      "",
      0,
      runDecompile,
      "Keys are written raw (hash 0x...): a CRC-64 does not give back its text. Compiling the output\n"
      "(urldb compile) reproduces section 7 byte for byte when it is in the compiler's written form.\n",
  };
  return command;
}

}  // namespace urldb::cli
