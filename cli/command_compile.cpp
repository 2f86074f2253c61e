// urldb compile: builds a container whose rule database (section 7) comes
// from filter lists and hosts files; every other section comes from --base
// (default: the container embedded in the module).
//
//   urldb compile --adblock LIST... [--hosts LIST...] [--base CONTAINER] --out FILE [--report FILE]
#include "cli/commands.h"
#include "cli/database_options.h"
#include "cli/filter_compile.h"

namespace urldb::cli {

namespace {

int runCompile(const Arguments& args) {
  const std::string out = args.valueOr("--out", "");
  if (!namesFilterLists(args)) return args.usageError("nothing to compile (give --adblock LIST or --hosts LIST)");
  return compileFilterLists(args, out);
}

}  // namespace

const Command& compileCommand() {
  static const Command command{
      "compile",
      "compile filter lists and hosts files into a container",
      {
          kAdblockOption,
          kHostsOption,
          {"--base", Option::value, "CONTAINER",
           "take every other section from this container (default: the one embedded in the module)"},
          {"--out", Option::value, "FILE", "write the container to FILE, and the rule map to FILE.map",
           true},
          kReportOption,
          kModuleOption,
      },
      "",
      0,
      runCompile,
      "Filters that rule trees can test exactly are compiled, every other line is skipped with a\n"
      "reason; the run ends with one summary line (\"N filters compiled, M skipped: options 12, ...\").\n"
      "Blocking filters get tag 1, exceptions tag 2, and higher tag bits say what else a URL must\n"
      "meet (docs/filter-lists.md). The container is written whole or not at all.\n"
      "Example: urldb compile --adblock easylist.txt --out lists.urldb && urldb match --container\n"
      "lists.urldb --verdict --explain https://ads.example.test/banner\n",
  };
  return command;
}

}  // namespace urldb::cli
