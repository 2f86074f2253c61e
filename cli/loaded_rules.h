// The rule database a started module loaded, read back into the tools'
// record types: the header values, the key and record tables as the
// module's sets hold them, and every root as the module's own write gives
// it. What `urldb decompile` prints and `urldb match --explain` follows.
#pragma once

#include <string>

#include "cli/rule_database_session.h"
#include "rules/decompiler.h"

namespace urldb::cli {

// Empty on success; otherwise one line saying what failed.
std::string readLoadedRules(RuleDatabaseSession& session, rules::DecompileInput& out);

}  // namespace urldb::cli
