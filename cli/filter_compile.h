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
// --base (default: the container embedded in the module) and writes, in
// this order, the skipped lines to --report, the container to `outPath` and
// the map to outPath.map (an older map is removed before the container is
// written). Prints the summary line on standard output. Returns the exit
// code; a list that cannot be read (or is a directory) writes nothing.
int compileFilterLists(const Arguments& args, const std::string& outPath);

}  // namespace urldb::cli
