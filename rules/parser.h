// The rule language's parser: tokens of one file into its statements.
// docs/rules.md is the grammar's reference; the parser reports each fault
// with what it expected and goes on at the next line.
#pragma once

#include <functional>

#include "rules/diagnostics.h"
#include "rules/syntax_tree.h"

namespace urldb::rules {

// Parses the whole of `file` (which must outlive the result: locations
// point into it). Faults go to `diagnostics`; what parsed is returned.
Block parseRules(const SourceFile& file, Diagnostics& diagnostics);

// The same, handing each top-level statement to `sink` as soon as it is
// parsed (a file's statements are then never all held at once).
using StatementSink = std::function<void(Statement&&)>;
void parseRules(const SourceFile& file, Diagnostics& diagnostics, const StatementSink& sink);

// Blocks nested deeper than this are refused (the module reads 256 levels).
inline constexpr int kMaxBlockNesting = 300;

}  // namespace urldb::rules
