// urldb compile: rules files, or filter lists and hosts files, into a
// database container.
//
//   urldb compile --out FILE [--base CONTAINER] [--module PATH] SOURCE...
//   urldb compile --adblock LIST... [--hosts LIST...] [--base CONTAINER] --out FILE [--report FILE]
//
// Section 7 comes from the rules (docs/rules.md) or the lists
// (docs/filter-lists.md), every other section from the base container (by
// default the one embedded in the module). The rules' expect lines are
// matched through the module against the new section before anything is
// written. Nothing is written on an error.
#include <iostream>

#include "cli/commands.h"
#include "cli/database_options.h"
#include "cli/expectation_matching.h"
#include "cli/filter_compile.h"
#include "cli/printable.h"
#include "files/file_reading.h"
#include "rules/compiler.h"
#include "rules/container_output.h"

namespace urldb::cli {

namespace {

int compileRulesFiles(const Arguments& args, const std::string& outPath) {
  const std::vector<std::string>& sources = args.positional();
  // A file named here that cannot be read is one line of its own, not a
  // diagnostic among the compiler's.
  for (const std::string& source : sources) {
    if (source.empty()) return args.usageError("a SOURCE needs a file, not an empty word");
  }
  for (const std::string& source : sources) {
    if (const files::ReadFailure problem = files::checkOpens(source); problem != files::ReadFailure::none)
      return args.failure(source + ": the rules file " + files::readFailureText(problem));
  }
  rules::RuleCompiler compiler;
  rules::CompiledRules compiled;
  std::optional<dbtools::Bytes> section;
  size_t trees = 0;
  uint64_t tagged = 0;
  if (compiler.compileFiles(sources, compiled)) {
    trees = compiled.roots.size();
    tagged = compiled.taggedIds;
    try {
      section = rules::buildRuleSection(std::move(compiled.roots), compiled.records, compiled.header);
    } catch (const rules::RuleSectionError& e) {
      compiler.diagnostics().error(rules::SourceLocation{}, e.what());
    }
  }
  // The expect lines, against the section just built.
  if (section) {
    const std::string problem =
        checkExpectationsThroughModule(modulePathOf(args), *section, compiled.expectations, compiler.diagnostics());
    if (!problem.empty()) compiler.diagnostics().error(rules::SourceLocation{}, problem);
    if (!compiler.diagnostics().empty()) section.reset();
  }
  if (!section) {
    std::cerr << compiler.diagnostics().format();
    const size_t n = compiler.diagnostics().count();
    return args.failure(std::to_string(n) + (n == 1 ? " error" : " errors") + ", nothing written");
  }
  try {
    const std::vector<uint8_t> base = rules::readBaseContainer(args.valueOr("--base", ""), modulePathOf(args));
    rules::writeContainer(outPath, base, *section);
  } catch (const rules::ContainerOutputError& e) {
    return args.failure(printable(e.what()));
  }
  std::cout << "wrote " << printable(outPath) << ": " << trees << (trees == 1 ? " tree, " : " trees, ")
            << tagged << (tagged == 1 ? " tagged rule, " : " tagged rules, ") << "section 7 of "
            << section->size() << " bytes\n";
  return 0;
}

int runCompile(const Arguments& args) {
  const std::string out = args.valueOr("--out", "");
  const bool lists = namesFilterLists(args);
  if (lists && !args.positional().empty())
    return args.usageError("give rules files or --adblock/--hosts lists, not both");
  if (lists) return compileFilterLists(args, out);
  if (args.has("--report")) return args.usageError("--report belongs to --adblock and --hosts lists");
  if (args.positional().empty())
    return args.usageError("nothing to compile (name rules files, or give --adblock LIST or --hosts LIST)");
  return compileRulesFiles(args, out);
}

}  // namespace

const Command& compileCommand() {
  static const Command command{
      "compile",
      "compile rules files, or filter lists and hosts files, into a container",
      {
          kAdblockOption,
          kHostsOption,
          {"--base", Option::value, "CONTAINER",
           "take every other section from this container (default: the one embedded in the module)"},
          {"--out", Option::value, "FILE", "write the container to FILE (and, for lists, the rule map to FILE.map)",
           true},
          kReportOption,
          kModuleOption,
      },
      "[SOURCE...]",
      kAnyNumber,
      runCompile,
      "Rules files (the rule language, docs/rules.md) are compiled as if they were one file; errors\n"
      "name file:line:column, and when there is one nothing is written. The same sources give the\n"
      "same bytes. Their expect lines are then matched through the module (as urldb match would\n"
      "match them against the new container); a URL that does not decompose, or does not hit or\n"
      "miss what its line says, is an error.\n"
      "Filter lists (--adblock) and hosts files (--hosts): filters that rule trees can test exactly\n"
      "are compiled, every other line is skipped with a reason; the run ends with one summary line\n"
      "(\"N filters compiled, M skipped: options 12, ...\"). Blocking filters get tag 1, exceptions\n"
      "tag 2, and higher tag bits say what else a URL must meet (docs/filter-lists.md).\n"
      "The container is written whole or not at all.\n"
      "Examples: urldb compile --out my.container my.rules && urldb match --container my.container URL\n"
      "          urldb compile --adblock easylist.txt --out lists.urldb\n",
  };
  return command;
}

}  // namespace urldb::cli
