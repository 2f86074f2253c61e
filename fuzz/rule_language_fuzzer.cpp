// The rule language's compiler on arbitrary text: it compiles or reports
// errors that each name a line of the text, never anything else. What
// compiles builds a section the module loads, and that section decompiles
// into rules that compile back to the very same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_host.h"
#include "host/host_services.h"
#include "rules/compiler.h"
#include "rules/decompiler.h"
#include "rules/rule_section.h"
#include "dbtools/rule_database_decoder.h"
#include "ruletree/rule_database.h"
#include "text/printable.h"

namespace {

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "rule language: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// Includes are refused: the fuzzer reads no files.
std::optional<std::string> noFiles(const std::string&, std::string& why) {
  why = "cannot be opened";
  return std::nullopt;
}

bool compile(const std::string& name, const std::string& text, urldb::dbtools::Bytes& section,
             std::string& errors) {
  using namespace urldb::rules;
  RuleCompiler compiler(noFiles, 8);
  CompiledRules rules;
  const bool ok = compiler.compileText(name, text, rules);
  errors = compiler.diagnostics().format();
  for (const Diagnostic& d : compiler.diagnostics().errors()) {
    if (d.message.empty()) fault("an error without a message", errors);
    if (d.where.file != nullptr && (d.where.line == 0 || d.where.column == 0)) fault("an error without its place", errors);
  }
  // The report quotes the source escaped: every line of it is printable as
  // it stands.
  for (size_t at = 0; at < errors.size();) {
    size_t end = errors.find('\n', at);
    if (end == std::string::npos) end = errors.size();
    const std::string_view line(errors.data() + at, end - at);
    if (urldb::text::printable(line) != line) fault("a report line that is not printable", errors);
    at = end + 1;
  }
  if (!ok) {
    if (compiler.diagnostics().empty()) fault("a failed compile without an error", text);
    return false;
  }
  if (!compiler.diagnostics().empty()) fault("a compile that succeeded with errors", errors);
  try {
    section = buildRuleSection(std::move(rules.roots), rules.records, rules.header);
  } catch (const RuleSectionError&) {
    return false;  // too many trees for a section, and the like: refused by name
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  urldb::dbtools::Bytes section;
  std::string errors;
  if (!compile("fuzz.rules", text, section, errors)) return 0;

  // The module loads it.
  urldb::fuzz::bindFuzzHost();
  auto* db = static_cast<::RuleDatabase*>(urldb::host::allocateZeroed(sizeof(::RuleDatabase)));
  if (db == nullptr) std::abort();
  const int32_t loaded = urldb::parseRuleDatabase(db, section.data(), section.size());
  urldb::destroyRuleDatabase(db);
  urldb::fuzz::requireNothingHeld("rule language");
  if (loaded != 0) fault("the module refuses a compiled section", text);

  // Decompiled, it compiles to the same bytes.
  const urldb::dbtools::DecodedRuleDatabase decoded = urldb::dbtools::decodeRuleDatabase(section);
  const urldb::rules::DecompileInput input{decoded.formatVersion, decoded.dataVersion, decoded.keys,
                                           decoded.records, decoded.roots, "fuzz"};
  const std::string again = urldb::rules::decompile(input);
  urldb::dbtools::Bytes recompiled;
  if (!compile("decompiled.rules", again, recompiled, errors)) fault("the decompiled rules do not compile", errors + again);
  if (recompiled != section) fault("the decompiled rules compile to other bytes", text + "\n----\n" + again);
  return 0;
}
