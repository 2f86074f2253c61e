#include "rules/diagnostics.h"

#include <algorithm>

#include "text/printable.h"

namespace urldb::rules {

std::string_view SourceFile::lineText(uint32_t line) const {
  size_t at = 0;
  for (uint32_t n = 1; n < line; ++n) {
    at = text.find('\n', at);
    if (at == std::string::npos) return {};
    ++at;
  }
  size_t end = text.find('\n', at);
  if (end == std::string::npos) end = text.size();
  if (end > at && text[end - 1] == '\r') --end;
  // Columns count from after a byte order mark, and so does the line shown.
  if (at == 0 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) at = std::min<size_t>(3, end);
  return std::string_view(text).substr(at, end - at);
}

std::string SourceLocation::str() const {
  std::string s = file ? text::printable(file->name) : std::string("<input>");
  if (line > 0) {
    s += ':';
    s += std::to_string(line);
    s += ':';
    s += std::to_string(column);
  }
  return s;
}

void Diagnostics::error(const SourceLocation& where, std::string message) {
  if (errors_.size() >= cap_) {
    ++dropped_;
    return;
  }
  errors_.push_back({where, std::move(message)});
}

namespace {

// The source line, escaped as every quoted input is, and a caret under the
// fault's column.
void appendQuotedLine(std::string& out, const SourceLocation& where) {
  if (where.file == nullptr || where.line == 0) return;
  const text::MarkedText line = text::printableMarked(where.file->lineText(where.line), where.column > 0 ? where.column - 1 : 0);
  out += "  ";
  out += line.shown;
  out += "\n  ";
  out.append(line.column, ' ');
  out += "^\n";
}

}  // namespace

std::string Diagnostics::format() const {
  std::string out;
  for (const Diagnostic& d : errors_) {
    // A fault of the whole run (a file named on the command line, a limit of
    // the section) has no place to name.
    if (d.where.file != nullptr || d.where.line > 0) {
      out += d.where.str();
      out += ": ";
    }
    out += "error: ";
    out += d.message;
    out += '\n';
    appendQuotedLine(out, d.where);
  }
  if (dropped_ > 0) out += std::to_string(dropped_) + " more errors not shown\n";
  return out;
}

}  // namespace urldb::rules
