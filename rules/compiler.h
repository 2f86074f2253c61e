// The rule-language compiler: rules files (with the files they include)
// into rule trees, tags and the section header, and from there into the
// bytes of section 7.
//
// Nothing here writes a file. A run with any error yields no trees; the
// errors, each with its file:line:column, stay in the Diagnostics.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbtools/section_encoders.h"
#include "rules/diagnostics.h"
#include "rules/rule_section.h"
#include "rules/syntax_tree.h"

namespace urldb::rules {

struct CompiledRules {
  std::vector<dbtools::NodeRecord> roots;  // entries in source order, not yet settled
  std::vector<RuleTag> tags;               // every tagged id once, ascending (empty when
                                           // they are more than a record table holds)
  TagRecords records;                      // the record table they make
  uint64_t taggedIds = 0;                  // ids given a tag
  RuleSectionHeader header;
  std::vector<Expectation> expectations;   // the files' expect lines, in order
};

// Reads one file for the compiler: its bytes, or nothing when it cannot be
// read (then `why` says why).
using FileReader = std::function<std::optional<std::string>(const std::string& path, std::string& why)>;
// Reads from the file system.
FileReader diskReader();

class RuleCompiler {
 public:
  explicit RuleCompiler(FileReader reader = diskReader(), size_t errorCap = Diagnostics::kDefaultCap)
      : reader_(std::move(reader)), diagnostics_(errorCap) {}

  // Compiles the files in order, as if they were one file. True on
  // success; false with the errors in diagnostics().
  bool compileFiles(const std::vector<std::string>& paths, CompiledRules& out);
  // The same for one text in memory, named `name` in messages; its
  // includes go through the reader, relative to `name`'s directory.
  bool compileText(const std::string& name, std::string text, CompiledRules& out);

  const Diagnostics& diagnostics() const { return diagnostics_; }
  Diagnostics& diagnostics() { return diagnostics_; }

 private:
  bool finish(class TreeBuilder& builder, CompiledRules& out);

  FileReader reader_;
  Diagnostics diagnostics_;
  // Every file read stays alive with the diagnostics that point into it.
  std::vector<std::unique_ptr<SourceFile>> files_;
};

// compile + buildRuleSection. Empty on any error, which is then in the
// compiler's diagnostics (a fault of the whole section, such as too many
// tag ranges, as an error without a place).
std::optional<dbtools::Bytes> compileToSection(RuleCompiler& compiler,
                                               const std::vector<std::string>& paths);

}  // namespace urldb::rules
