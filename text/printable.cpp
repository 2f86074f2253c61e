#include "text/printable.h"

#include <cstdint>

namespace urldb::text {

namespace {

// Length of the valid UTF-8 sequence of two or more bytes at text[i], 0
// when there is none (overlong forms, surrogates and code points above
// U+10FFFF are not valid).
size_t utf8SequenceLength(std::string_view text, size_t i, uint32_t& codePoint) {
  const auto c = static_cast<unsigned char>(text[i]);
  size_t more;
  if (c >= 0xC2 && c <= 0xDF) more = 1, codePoint = c & 0x1Fu;
  else if (c >= 0xE0 && c <= 0xEF) more = 2, codePoint = c & 0x0Fu;
  else if (c >= 0xF0 && c <= 0xF4) more = 3, codePoint = c & 0x07u;
  else return 0;
  if (i + more >= text.size()) return 0;
  for (size_t k = 1; k <= more; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    codePoint = codePoint << 6 | (b & 0x3Fu);
  }
  if ((more == 2 && codePoint < 0x800) || (more == 3 && (codePoint < 0x10000 || codePoint > 0x10FFFF)) ||
      (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    return 0;
  return more + 1;
}

void appendEscape(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
  }
}

// Calls piece(start, length, shownAsIs) for each run of `text` in order: a
// printable ASCII byte or a whole printable UTF-8 character shown as it is,
// or a single byte to be escaped.
template <typename Piece>
void forEachPiece(std::string_view text, Piece&& piece) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      piece(i, 1, true);
      ++i;
      continue;
    }
    uint32_t codePoint = 0;
    const size_t n = c >= 0x80 ? utf8SequenceLength(text, i, codePoint) : 0;
    if (n > 0 && !(codePoint >= 0x80 && codePoint <= 0x9F)) {
      piece(i, n, true);
      i += n;
    } else if (n > 0) {  // a C1 control: each of its bytes
      for (size_t k = 0; k < n; ++k) piece(i + k, 1, false);
      i += n;
    } else {
      piece(i, 1, false);
      ++i;
    }
  }
}

}  // namespace

void appendPrintable(std::string& out, std::string_view text) {
  forEachPiece(text, [&](size_t start, size_t length, bool asIs) {
    if (asIs) out.append(text.substr(start, length));
    else appendEscape(out, static_cast<unsigned char>(text[start]));
  });
}

MarkedText printableMarked(std::string_view text, size_t offset) {
  MarkedText marked;
  marked.shown.reserve(text.size());
  size_t characters = 0;  // shown so far
  bool found = false;
  forEachPiece(text, [&](size_t start, size_t length, bool asIs) {
    if (!found && offset < start + length) {
      marked.column = characters;
      found = true;
    }
    const size_t before = marked.shown.size();
    if (asIs) marked.shown.append(text.substr(start, length));
    else appendEscape(marked.shown, static_cast<unsigned char>(text[start]));
    characters += asIs ? 1 : marked.shown.size() - before;
  });
  if (!found) marked.column = characters;
  return marked;
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendPrintable(out, text);
  return out;
}

std::string inQuotes(std::string_view text) {
  std::string out = "'";
  appendPrintable(out, text);
  out += '\'';
  return out;
}

}  // namespace urldb::text
