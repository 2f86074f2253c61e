#include "rules/diagnostics.h"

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
  return std::string_view(text).substr(at, end - at);
}

std::string SourceLocation::str() const {
  std::string s = file ? file->name : std::string("<input>");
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

// The source line with control bytes shown as spaces or escapes, so the
// caret stays under its column, and the caret line.
void appendQuotedLine(std::string& out, const SourceLocation& where) {
  if (where.file == nullptr || where.line == 0) return;
  const std::string_view line = where.file->lineText(where.line);
  std::string shown, caret;
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    std::string piece;
    if (c == '\t') {
      piece = ' ';  // a char, not " ": GCC 12 under ASan misreads that copy (-Wrestrict)
    } else if (c < 0x20 || c == 0x7F) {
      static const char* hex = "0123456789ABCDEF";
      piece = std::string("\\x") + hex[c >> 4] + hex[c & 15];
    } else {
      piece = std::string(1, char(c));
    }
    if (i + 1 < where.column) {
      // Continuation bytes of UTF-8 take no column of their own on screen.
      if ((c & 0xC0) != 0x80) caret.append(piece.size(), ' ');
    }
    shown += piece;
  }
  out += "  " + shown + "\n  " + caret + "^\n";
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
