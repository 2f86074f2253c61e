// Errors of a rule-language run: each names file:line:column, quotes the
// source line with a caret under the fault and says what was expected.
// Every error of a run is kept, up to a cap; a run with one writes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace urldb::rules {

// One loaded source file: its name as given and its text.
struct SourceFile {
  std::string name;
  std::string text;
  // The text of line `line` (1-based), without its line break (and line 1
  // without a byte order mark).
  std::string_view lineText(uint32_t line) const;
};

struct SourceLocation {
  const SourceFile* file = nullptr;
  uint32_t line = 0;    // 1-based; 0 for a fault without a place
  uint32_t column = 0;  // 1-based byte column
  std::string str() const;  // "file:line:column"
};

struct Diagnostic {
  SourceLocation where;
  std::string message;
};

class Diagnostics {
 public:
  static constexpr size_t kDefaultCap = 50;
  explicit Diagnostics(size_t cap = kDefaultCap) : cap_(cap) {}

  void error(const SourceLocation& where, std::string message);
  bool empty() const { return errors_.empty(); }
  size_t count() const { return errors_.size() + dropped_; }
  // True once the cap is reached: a caller may stop early.
  bool full() const { return errors_.size() >= cap_; }
  const std::vector<Diagnostic>& errors() const { return errors_; }

  // Every kept error as
  //   file:line:column: error: message
  //     the source line
  //     ^
  // then "N more errors not shown" past the cap.
  std::string format() const;

 private:
  size_t cap_;
  size_t dropped_ = 0;
  std::vector<Diagnostic> errors_;
};

}  // namespace urldb::rules
