/*
 * Compiles the built-in rule text on the first call and returns that same result to later callers.
 */
#include "rules/demonstration_rules.h"

#include <stdexcept>

#include "rules/compiler.h"

namespace urldb::rules {

const DemonstrationRules& demonstrationRules() {
  // Initialisation of a local static is thread-safe; if the lambda throws, nothing is stored and
  // the next call compiles again.
  static const DemonstrationRules rules = [] {
    RuleCompiler compiler([](const std::string& path, std::string& why) -> std::optional<std::string> {
      why = "cannot be included by the built-in demonstration rules";
      (void)path;
      return std::nullopt;
    });
    CompiledRules compiled;
    if (!compiler.compileText(kDemonstrationRulesName, std::string(demonstrationRulesText()), compiled)) {
      throw std::logic_error("the demonstration rules do not compile:\n" + compiler.diagnostics().format());
    }
    return DemonstrationRules{std::move(compiled.roots), std::move(compiled.tags), std::move(compiled.expectations)};
  }();
  return rules;
}

}  // namespace urldb::rules
