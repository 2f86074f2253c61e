// urldb compile --adblock LIST... / --hosts LIST...: filter lists and hosts
// files compiled into a container, with the rule map beside it and an
// optional report of every line skipped.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"

namespace urldb::cli {

extern const Option kAdblockOption;  // --adblock LIST, repeated
extern const Option kHostsOption;    // --hosts LIST, repeated
extern const Option kReportOption;   // --report FILE

// True when the command line names a filter list or hosts file.
bool namesFilterLists(const Arguments& args);

// Compiles every --adblock and --hosts list (in command-line order within
// each option, adblock lists first) into section 7 of a container built on
// --base (default: the container embedded in the module) and writes it to
// `outPath`, the map to outPath.map and, with --report, the skipped lines.
// Prints the summary line on standard output. Returns the exit code.
int compileFilterLists(const Arguments& args, const std::string& outPath);

}  // namespace urldb::cli
