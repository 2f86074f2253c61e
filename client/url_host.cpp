/*
 * Turns the host text of a URL into its serialized form, or refuses it with a short reason.
 * parseHost picks the route: bracketed text goes to the IPv6 parser, a non-special host is only
 * percent-encoded, and a special host becomes a lowercase ASCII domain or a dotted IPv4 address.
 * Plain ASCII domains skip the IDNA conversion; the rest are percent-decoded, checked as UTF-8,
 * converted by the platform's domainToAscii and checked again. The IPv4 test comes last on both
 * domain routes, because only the final ASCII text shows whether the name ends in a number. Apart
 * from the IDNA handle in the ICU build, which is opened once, no state outlives a call.
 */
#include "client/url_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unicode/uidna.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace urldb::client {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 0x20) : c; }

// Bytes refused in both kinds of host. "%" is absent because an opaque host may carry escapes; the
// domain set below adds it, along with DEL and the remaining control bytes.
bool isForbiddenHostByte(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
bool isForbiddenDomainByte(unsigned char c) {
  return isForbiddenHostByte(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Returns one piece more than there are dots, so the result is never empty and back() may be
// called on it. "1.2." gives "1", "2" and "". The pieces are views into `s`, which must outlive
// them.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (;;) {
    const size_t dot = s.find('.', from);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(from));
      return parts;
    }
    parts.push_back(s.substr(from, dot - from));
    from = dot + 1;
  }
}

// The IPv4 number parser: decimal, 0x hex, 0 octal; "0x" alone is 0.
// Values beyond 32 bits saturate (they fail the range checks anyway).
bool parseIpv4Number(std::string_view s, uint64_t& value) {
  // An empty piece is no number, which is what refuses "1..2".
  if (s.empty()) return false;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  value = 0;
  for (char c : s) {
    const int d = hexValue(c);
    if (d < 0 || d >= radix) return false;
    value = value * uint64_t(radix) + uint64_t(d);
    // The cap lies above the largest limit parseIpv4 tests against, 2^32, and is small enough that
    // the next multiplication by 16 cannot overflow 64 bits.
    if (value > (1ull << 40)) value = 1ull << 40;
  }
  return true;
}

// Decides whether a domain must be read as IPv4. A true result is binding: parseHost then returns
// whatever parseIpv4 says, so "example.0x1" is refused rather than kept as a name.
bool endsInNumber(std::string_view host) {
  if (!host.empty() && host.back() == '.') {
    if (host.size() == 1) return false;
    host.remove_suffix(1);
  }
  const size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  // All-digit labels count even when they are not valid numbers. "09" fails as octal in
  // parseIpv4Number, yet it must answer true here so that parseIpv4 refuses the host.
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && isDigit(c);
    if (digits) return true;
  }
  uint64_t ignored;
  return parseIpv4Number(last, ignored);
}

// `out` is cleared before the address is written, so `host` must not view the same string.
// `reason` is set up front and means something only when false comes back.
bool parseIpv4(std::string_view host, std::string& out, const char*& reason) {
  std::vector<std::string_view> parts = splitDots(host);
  // One trailing dot is allowed, as in "1.2.3.4."; a second one leaves an empty piece, which the
  // number parser refuses.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  reason = "invalid IPv4 address";
  if (parts.size() > 4) return false;
  uint64_t numbers[4];
  for (size_t i = 0; i < parts.size(); ++i)
    if (!parseIpv4Number(parts[i], numbers[i])) return false;
  const size_t n = parts.size();
  for (size_t i = 0; i + 1 < n; ++i)
    if (numbers[i] > 255) return false;
  // The last number fills all the bytes the earlier ones leave. With n = 4 it must be below 2^8,
  // with n = 2 below 2^24, and with n = 1 below 2^32.
  if (numbers[n - 1] >= (1ull << (8 * (5 - n)))) return false;
  uint64_t address = numbers[n - 1];
  for (size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  out.clear();
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return true;
}

// Takes the text between the brackets and writes the address with brackets. `compress` is the
// index of the first piece after "::", or -1 when there has been none; pieces are stored from the
// left and moved into place once the input ends.
bool parseIpv6(std::string_view s, std::string& out, const char*& reason) {
  reason = "invalid IPv6 address";
  uint16_t address[8] = {};
  int pieceIndex = 0, compress = -1;
  size_t p = 0;
  // Reading past the end gives -1, which no byte can equal, so lookahead needs no bounds checks
  // and a NUL byte is not taken for the end.
  auto at = [&](size_t i) -> int { return i < s.size() ? (unsigned char)s[i] : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    // The increment leaves a zero piece behind, so "::" stands for at least one piece.
    compress = ++pieceIndex;
  }
  while (at(p) != -1) {
    if (pieceIndex == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++pieceIndex;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && at(p) != -1 && hexValue(char(at(p))) >= 0) {
      value = value * 16 + unsigned(hexValue(char(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return false;
      // The digits just read as hex belong to a decimal number, so step back and read them again.
      // The dotted tail fills two pieces, hence it may start no later than piece 6.
      p -= length;
      if (pieceIndex > 6) return false;
      int numbersSeen = 0;
      while (at(p) != -1) {
        int piece = -1;
        if (numbersSeen > 0) {
          if (at(p) == '.' && numbersSeen < 4) ++p;
          else return false;
        }
        if (at(p) == -1 || !isDigit(char(at(p)))) return false;
        while (at(p) != -1 && isDigit(char(at(p)))) {
          const int number = at(p) - '0';
          // A piece that is already 0 accepts no further digit, which refuses leading zeros such
          // as "01".
          if (piece == -1) piece = number;
          else if (piece == 0) return false;
          else piece = piece * 10 + number;
          if (piece > 255) return false;
          ++p;
        }
        // Two decimal numbers share one piece: 192 then 168 gives 0xC0A8. The index moves on after
        // the second and the fourth.
        address[pieceIndex] = uint16_t(address[pieceIndex] * 0x100 + piece);
        ++numbersSeen;
        if (numbersSeen == 2 || numbersSeen == 4) ++pieceIndex;
      }
      if (numbersSeen != 4) return false;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something, so "1:" is refused. In "1::" the second
      // colon is still unread here and is handled at the top of the loop.
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[pieceIndex++] = uint16_t(value);
  }
  if (compress != -1) {
    // Moves the pieces after "::" to the end, last one first, leaving zeros in the gap. For
    // "1::2", compress is 2 and pieceIndex 3, so one swap exchanges address[2] with address[7].
    int swaps = pieceIndex - compress;
    pieceIndex = 7;
    while (pieceIndex != 0 && swaps > 0) {
      const uint16_t t = address[pieceIndex];
      address[pieceIndex] = address[compress + swaps - 1];
      address[compress + swaps - 1] = t;
      --pieceIndex;
      --swaps;
    }
  } else if (pieceIndex != 8) {
    // Without "::" all eight pieces must be written out.
    return false;
  }
  // The first longest run of two or more zero pieces is written as "::".
  int bestStart = -1, bestLength = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Starting from length 1 and comparing strictly passes over a lone zero and keeps the earlier
    // of two equal runs.
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  static const char kHex[] = "0123456789abcdef";
  out.assign(1, '[');
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      // Any piece before the run has already written its own ":", so only a run at the very start
      // needs both colons.
      out += i == 0 ? "::" : ":";
      i += bestLength - 1;
      continue;
    }
    char buffer[4];
    int n = 0;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int d = (address[i] >> shift) & 0xF;
      // Skips leading zeros but always writes the last digit, so a zero piece becomes "0".
      if (n || d || shift == 0) buffer[n++] = kHex[d];
    }
    out.append(buffer, size_t(n));
    if (i != 7) out += ':';
  }
  out += ']';
  return true;
}

bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = s[i];
    size_t n;
    uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    // C0 and C1 could only start overlong two-byte forms, and bytes above F4 would pass U+10FFFF,
    // so neither is accepted as a lead byte.
    if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
    else return false;
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const unsigned char d = s[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong three- and four-byte forms, values past U+10FFFF and surrogates; ED A0 80,
    // for example, decodes to D800.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

#if defined(_WIN32)
// One label through the system's IDNA conversion (IdnToAscii: the UTS #46
// mapping with IDNA2008's rules, stricter than the URL standard). ASCII
// labels that are not "xn--" only lowercase.
bool labelToAscii(std::string_view label, std::string& out, const char*& reason) {
  bool ascii = true;
  for (unsigned char c : label) ascii = ascii && c < 0x80;
  const bool aLabel = label.size() >= 4 && lowerAscii(label[0]) == 'x' && lowerAscii(label[1]) == 'n' &&
                      label[2] == '-' && label[3] == '-';
  // An empty label also leaves here with nothing appended, so "a..b" keeps its empty label.
  if (ascii && !aLabel) {
    for (char c : label) out += lowerAscii(c);
    return true;
  }
  const std::string input(label);
  // The first call only measures. Malformed UTF-8 gives length 0, which skips the conversion and
  // ends in the refusal below.
  const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, input.data(),
                                             int(input.size()), nullptr, 0);
  std::wstring wide(size_t(wideLength > 0 ? wideLength : 0), L'\0');
  if (wideLength > 0) {
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, input.data(), int(input.size()),
                        wide.data(), wideLength);
  }
  wchar_t converted[256];
  const int n = wideLength > 0 ? IdnToAscii(0, wide.data(), wideLength,
                                            converted, int(std::size(converted)))
                               : 0;
  if (n <= 0) {
    reason = "invalid international domain name";
    return false;
  }
  for (int i = 0; i < n && converted[i] != 0; ++i) {
    if (converted[i] >= 0x80) {
      reason = "invalid international domain name";
      return false;
    }
    out += lowerAscii(char(converted[i]));
  }
  return true;
}

// UTS #46 separates labels at "." and at three other full stops.
size_t labelSeparatorLength(std::string_view s, size_t i) {
  if (s[i] == '.') return 1;
  static const char* const kStops[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
  for (const char* stop : kStops)
    if (s.substr(i, 3) == stop) return 3;
  return 0;
}

bool domainToAscii(std::string_view domain, std::string& out, const char*& reason) {
  out.clear();
  size_t from = 0;
  // Runs one step past the last byte so that the final label is converted too.
  for (size_t i = 0;; ++i) {
    const size_t sep = i < domain.size() ? labelSeparatorLength(domain, i) : 0;
    if (i < domain.size() && sep == 0) continue;
    if (!labelToAscii(domain.substr(from, i - from), out, reason)) return false;
    if (i >= domain.size()) break;
    out += '.';
    // Skips the rest of a three-byte separator. With one at i = 1, i becomes 3 and the next label
    // starts at 4.
    i += sep - 1;
    from = i + 1;
  }
  if (out.empty()) {
    reason = "empty host";
    return false;
  }
  return true;
}
#else
// The URL standard's domain to ASCII: UTS #46 ToASCII, non-transitional,
// with CheckBidi and CheckJoiners, without the STD3 rules, without
// CheckHyphens and without VerifyDnsLength, through ICU (the conversion
// browsers use). ICU always reports hyphen and length problems; those
// checks are off in the standard, so those reports are ignored.
const UIDNA* urlStandardIdna() {
  // Opened once and never closed; ICU's UTS #46 object is immutable and
  // may be used by any number of threads at once.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII,
                                    &status);
    // A failed open is remembered as null, and domainToAscii then refuses each name it is given.
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

constexpr uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                        UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool domainToAscii(std::string_view domain, std::string& out, const char*& reason) {
  reason = "invalid international domain name";
  const UIDNA* idna = urlStandardIdna();
  // The length bound keeps the buffer size, four times the name plus 64, within the int32_t that
  // ICU takes.
  if (idna == nullptr || domain.size() > 0x7FFFFFF) return false;
  // Punycode makes a name at most a few times longer than its UTF-8.
  out.resize(domain.size() * 4 + 64);
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()), out.data(),
                                     int32_t(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU returns the length it needs. The status must be reset before the retry,
    // since ICU calls do nothing when handed a failed status.
    out.resize(size_t(n));
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    n = uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()), out.data(), int32_t(out.size()),
                               &info, &status);
  }
  // `status` reports failures of the call itself, while faults in the name appear only in
  // info.errors, so both have to be tested.
  if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return false;
  out.resize(size_t(n));
  for (char& c : out) {
    if ((unsigned char)c >= 0x80) return false;
    c = lowerAscii(c);
  }
  if (out.empty()) {
    reason = "empty host";
    return false;
  }
  return true;
}
#endif

}  // namespace

// On failure `host` may hold partial output. `reason` can be set on success too, so read it only
// after false. An empty input is accepted for a non-special scheme and refused for a special one.
bool parseHost(std::string_view input, bool special, std::string& host, const char*& reason) {
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']' || input.size() < 2) {
      reason = "invalid IPv6 address";
      return false;
    }
    return parseIpv6(input.substr(1, input.size() - 2), host, reason);
  }
  if (!special) {
    host.clear();
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : input) {
      if (isForbiddenHostByte(c)) {
        reason = "forbidden character in host";
        return false;
      }
      if (c < 0x20 || c > 0x7E) {
        host += '%';
        host += kHex[c >> 4];
        host += kHex[c & 0xF];
      } else {
        host += char(c);
      }
    }
    return true;
  }
  // Most hosts are plain ASCII without escapes or A-labels: IDNA would only
  // lowercase them.
  bool plain = true;
  // "xn--" matters only at the start of a label, so "axn--b" stays on the plain path.
  for (size_t i = 0; i < input.size() && plain; ++i) {
    const unsigned char c = input[i];
    plain = c < 0x80 && c != '%' &&
            !((c == 'x' || c == 'X') && (i == 0 || input[i - 1] == '.') && i + 3 < input.size() &&
              (input[i + 1] == 'n' || input[i + 1] == 'N') && input[i + 2] == '-' && input[i + 3] == '-');
  }
  if (plain) {
    host.resize(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
      const unsigned char c = input[i];
      if (isForbiddenDomainByte(c)) {
        reason = "forbidden character in host";
        return false;
      }
      host[i] = lowerAscii(char(c));
    }
    if (host.empty()) {
      reason = "empty host";
      return false;
    }
    if (endsInNumber(host)) {
      // parseIpv4 clears its output before writing, so it gets a copy instead of a view of the
      // string it overwrites.
      const std::string copy = host;
      return parseIpv4(copy, host, reason);
    }
    return true;
  }
  std::string decoded;
  decoded.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // Escapes are decoded once. A "%" that starts no valid escape, or one that decoding produces
    // (as "%2541" gives "%41"), stays in the text and is refused below.
    if (input[i] == '%' && i + 2 < input.size() && hexValue(input[i + 1]) >= 0 && hexValue(input[i + 2]) >= 0) {
      decoded += char(hexValue(input[i + 1]) * 16 + hexValue(input[i + 2]));
      i += 2;
    } else {
      decoded += input[i];
    }
  }
  if (!isValidUtf8(decoded)) {
    reason = "host is not valid UTF-8";
    return false;
  }
  // IDNA keeps ASCII other than capitals as it is, so a forbidden ASCII
  // byte would fail the check after it anyway. Refusing it first also keeps
  // a decoded NUL from cutting the name short on its way through IDNA.
  for (unsigned char c : decoded) {
    if (c < 0x80 && isForbiddenDomainByte(c)) {
      reason = "forbidden character in host";
      return false;
    }
  }
  std::string ascii;
  if (!domainToAscii(decoded, ascii, reason)) return false;
  // The mapping can turn a non-ASCII character into a forbidden ASCII one, such as U+FF0F into
  // "/", so the result is checked again.
  for (unsigned char c : ascii) {
    if (isForbiddenDomainByte(c)) {
      reason = "forbidden character in host";
      return false;
    }
  }
  // Tested on the converted name because escaped or fullwidth digits become ASCII digits only by
  // now.
  if (endsInNumber(ascii)) return parseIpv4(ascii, host, reason);
  host = std::move(ascii);
  return true;
}

}  // namespace urldb::client
