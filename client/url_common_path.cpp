#include "client/url_common_path.h"

#include <cstring>

#include "client/byte_reads.h"
#include "client/url_encode_sets.h"
#include "client/url_special_bytes.h"

namespace urldb::client {

using namespace url_detail;

namespace {

// How the common path makes the canonical text. The input is copied whole
// into out.text and then edited in place: the scheme and host lowercased,
// and at the rare bytes that change length (percent-encoding, a default
// or zero-padded port, an empty password or userinfo, a missing "/" path)
// the rest of the text moved. Only the special bytes (url_special_bytes.h)
// are visited, each through one table per part. A first variant takes the
// URLs that need no edit and are at most 255 bytes long, with no calls in
// its loops and no component limits to check; the others run again through
// the variant with edits.
//
// out.text keeps kSlack bytes beyond the text while it is made, so that
// sixteen bytes may be read or written at any position inside it.
constexpr size_t kSlack = 32;

// What a special byte does in each part. Bytes that are not special are
// never looked up.
enum Action : uint8_t {
  kNone,    // kept as it is
  kDot,     // authority: ends a label
  kColon,   // authority: starts the port (or, before an "@", the password)
  kAt,      // authority: ends the userinfo
  kSlash,   // path: ends a segment
  kAmp,     // query: ends a parameter
  kEncode,  // percent-encoded
  kStop,    // ends the part: "/", "?" or "#" the authority, "?" or "#" the path, "#" the query
  kBail,    // for the general parser: forbidden in a domain, "%" or "\" in
            // the authority, "\" in the path, a control or non-ASCII byte
  kNul,     // the sentinel at the text's end; a NUL before it is kBail's
  kDotOrPercent,  // path: may start a dot segment
};

struct ActionTables {
  uint8_t authority[256], path[256], query[256], fragment[256];
  constexpr ActionTables() : authority{}, path{}, query{}, fragment{} {
    for (int i = 0; i < 256; ++i) {
      const unsigned char c = (unsigned char)i;
      const bool control = c < 0x20 || c >= 0x80;
      if (c == 0) {
        authority[c] = path[c] = query[c] = fragment[c] = kNul;
        continue;
      }
      authority[c] = c <= 0x20 || c >= 0x7F || c == '<' || c == '>' || c == '[' || c == '\\' || c == ']' ||
                             c == '^' || c == '|' || c == '%'
                         ? kBail
                     : c == '/' || c == '?' || c == '#' ? kStop
                     : c == '.'                         ? kDot
                     : c == ':'                         ? kColon
                     : c == '@'                         ? kAt
                                                        : kNone;
      path[c] = control || c == '\\'                   ? kBail
                : c == '/'                             ? kSlash
                : c == '?' || c == '#'                 ? kStop
                : c == '.' || c == '%'                 ? kDotOrPercent
                : inSetSlow(c, EncodeSet::Path)        ? kEncode
                                                       : kNone;
      query[c] = control                                 ? kBail
                 : c == '#'                              ? kStop
                 : c == '&'                              ? kAmp
                 : inSetSlow(c, EncodeSet::SpecialQuery) ? kEncode
                                                         : kNone;
      fragment[c] = control ? kBail : inSetSlow(c, EncodeSet::Fragment) ? kEncode : kNone;
    }
  }
};
constexpr ActionTables kActions;

// Every byte an action table acts on must be special, or the common path
// would copy it unseen.
constexpr bool actionsOnlyOnSpecialBytes() {
  for (int c = 0; c < 256; ++c)
    if (!isSpecialUrlByte((unsigned char)c) && (kActions.authority[c] != kNone || kActions.path[c] != kNone ||
                                                kActions.query[c] != kNone || kActions.fragment[c] != kNone))
      return false;
  return true;
}
static_assert(actionsOnlyOnSpecialBytes());

// The two ways of finding special bytes sixteen at a time.
struct Sse2Bytes {
  static unsigned at(const char* bytes) { return specialUrlBytes16(bytes); }
};
#if URLDB_URL_BYTES_SSSE3
struct Ssse3Bytes {
  __attribute__((target("ssse3"))) static unsigned at(const char* bytes) { return specialUrlBytes16Ssse3(bytes); }
};

// Whether the processor has SSSE3 (CPUID leaf 1, ECX bit 9).
bool cpuHasSsse3() {
  uint32_t a = 1, b, c = 0, d;
  __asm__("cpuid" : "+a"(a), "=b"(b), "+c"(c), "=d"(d));
  return (c >> 9) & 1;
}
// Asked once, when the library is loaded (a decomposition before that,
// from another library's initialiser, takes the SSE2 scan).
const bool kHaveSsse3 = cpuHasSsse3();
#endif

// The special bytes of the text from a position on, in order. The text
// ends in a sentinel, a NUL byte (special) at its size, where every scan
// stops: next() gives the size there, and is not called again. The text's
// base is passed on every call, so that an edit (which may move the text)
// only has to reset the scan after it.
template <class Bytes>
class SpecialScan {
 public:
  [[gnu::always_inline]] void reset(const char* base, size_t pos) {
    block_ = pos;
    mask_ = Bytes::at(base + pos);
  }
  [[gnu::always_inline]] size_t next(const char* base) {
    while (mask_ == 0) {
      block_ += 16;
      mask_ = Bytes::at(base + block_);
    }
    const size_t pos = block_ + size_t(__builtin_ctz(mask_));
    mask_ &= mask_ - 1;
    return pos;
  }

 private:
  size_t block_ = 0;
  unsigned mask_ = 0;
};

// Copies the n >= 8 bytes of `from` to `to`, sixteen (or eight) at a time,
// the last piece overlapping the one before.
inline void copyInput(char* to, const char* from, size_t n) {
#if defined(__SSE2__)
  size_t k = 0;
  for (; k + 16 <= n; k += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
  if (k == n) return;
  if (n >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16)));
  } else {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  }
#else
  std::memcpy(to, from, n);
#endif
}

// Replaces `removed` bytes at `pos` of the text (size `size`, kSlack bytes
// of room beyond it) by the `count` bytes of `insert`, moving the rest and
// the sentinel; gives the new size. The room beyond is kept.
size_t splice(std::string& text, size_t size, size_t pos, size_t removed, const char* insert, size_t count) {
  const size_t newSize = size - removed + count;
  if (text.size() < newSize + kSlack) text.resize(2 * text.size() + count + kSlack);
  char* base = text.data();
  std::memmove(base + pos + count, base + pos + removed, size + 1 - pos - removed);
  if (count != 0) std::memcpy(base + pos, insert, count);
  return newSize;
}

inline void writeLe64(char* to, uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(to, &word, 8);
#else
  for (int k = 0; k < 8; ++k) to[k] = char(word >> (8 * k));
#endif
}

inline bool startsALabel(const char* base, size_t end, size_t pos) {
  return pos + 4 <= end && (readLe32(reinterpret_cast<const uint8_t*>(base + pos)) | 0x2020u) == 0x2D2D6E78u;
}

// Lowercases the ASCII letters of the host [start, end) and says whether
// one of its labels begins with "xn--" (in any case), an A-label for IDNA.
// Sixteen bytes beyond end may be read and written back unchanged.
[[gnu::always_inline]] inline bool lowercaseHost(char* base, size_t start, size_t end) {
  unsigned dashPairs = 0;  // "--" somewhere: only then are labels looked at
#if defined(__SSE2__)
  alignas(16) static constexpr char kWindow[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  unsigned carry = 0;
  for (size_t pos = start; pos < end; pos += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + pos));
    const size_t left = end - pos;
    const unsigned inside = left >= 16 ? 0xFFFFu : (1u << left) - 1;
    const unsigned dash = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')))) & inside;
    dashPairs |= dash & ((dash << 1) | carry);
    carry = dash >> 15;
    const __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(char(0x80 - 'A'))), _mm_set1_epi8(char(-128 + 26)));
    if ((unsigned(_mm_movemask_epi8(upper)) & inside) == 0) continue;
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kWindow + 16 - (left >= 16 ? 16 : left)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(base + pos),
                     _mm_add_epi8(v, _mm_and_si128(_mm_and_si128(upper, keep), _mm_set1_epi8(0x20))));
  }
#else
  for (size_t pos = start; pos < end; ++pos) {
    base[pos] = lowerAscii(base[pos]);
    dashPairs |= pos > start && base[pos] == '-' && base[pos - 1] == '-';
  }
#endif
  if (dashPairs == 0) return false;
  for (size_t pos = start; pos < end; ++pos)
    if ((pos == start || base[pos - 1] == '.') && startsALabel(base, end, pos)) return true;
  return false;
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

TextSpan spanOf(size_t start, size_t end) { return TextSpan{uint16_t(start), uint16_t(end - start)}; }

// The component list of a part as it is built, its count kept in a local
// and stored once. Unchecked, for a text of at most 255 bytes, where no
// part can have more components than it holds or one longer than its size
// byte.
template <bool Checked>
struct ComponentList {
  ComponentSpan* spans;
  ComponentSpan* next;
  ComponentSpan* limit;
  bool truncated = false;  // then limit is next: nothing more is added
  explicit ComponentList(PartComponents& part)
      : spans(part.components), next(part.components), limit(part.components + URLDB_MAX_COMPONENTS) {}
  [[gnu::always_inline]] void add(size_t start, size_t size) {
    if (Checked && (size > 255 || next == limit)) {
      truncated = true;
      limit = next;
      return;
    }
    *next++ = ComponentSpan{uint16_t(start), uint8_t(size), 0};
  }
  void store(PartComponents& part, TextSpan whole) const {
    part.whole = whole;
    part.componentCount = uint8_t(next - spans);
    part.unused0 = 0;
    part.truncated = truncated;
    part.unused1 = 0;
  }
};

enum Outcome { kGeneral, kDone, kEdit };

// The common path. Verbatim (Edits false): for a URL of at most 255 bytes
// whose canonical text is the input with its scheme and host lowercased;
// kEdit when some byte asks for an edit (which this variant, free of calls
// inside its loops, leaves to the other). With edits: every common-form
// URL. kGeneral when the general parser must decide.
template <class Bytes, bool Edits>
[[gnu::always_inline]] inline Outcome decomposeCommonForm(std::string_view url, DecomposedUrl& out) {
  const char* const in = url.data();
  const size_t n = url.size();
  // Trimming and tab or newline removal are the general parser's: a URL
  // that ends in a space, or holds a byte below 0x20 anywhere, goes there.
  if (n < 8 || n > (Edits ? 65535 : 255) || in[n - 1] == ' ') return kGeneral;
  // The text is made from a copy of the input: the input must not be it.
  if (in >= out.text.data() && in < out.text.data() + out.text.size()) return kGeneral;

  // The scheme: one of the special schemes with an authority, read as one
  // word, its letters lowercased by setting their 0x20 bit (which maps no
  // other byte to a lowercase letter).
  const uint64_t head = readLe64(reinterpret_cast<const uint8_t*>(in));
  constexpr auto word = [](const char* s, size_t k) {
    uint64_t w = 0;
    for (size_t i = 0; i < k; ++i) w |= uint64_t((unsigned char)s[i]) << (8 * i);
    return w;
  };
  constexpr auto low = [](size_t k) { return k == 8 ? ~0ull : (1ull << (8 * k)) - 1; };
  size_t authority;
  uint64_t letters;  // the 0x20 bits of the scheme's letters
  int defaultPort;
  if (((head | 0x20202020ull) & low(7)) == word("http://", 7)) authority = 7, letters = 0x20202020ull, defaultPort = 80;
  else if ((head | 0x2020202020ull) == word("https://", 8)) authority = 8, letters = 0x2020202020ull, defaultPort = 443;
  else if (((head | 0x2020ull) & low(5)) == word("ws://", 5)) authority = 5, letters = 0x2020ull, defaultPort = 80;
  else if (((head | 0x202020ull) & low(6)) == word("wss://", 6)) authority = 6, letters = 0x202020ull, defaultPort = 443;
  else if (((head | 0x202020ull) & low(6)) == word("ftp://", 6)) authority = 6, letters = 0x202020ull, defaultPort = 21;
  else return kGeneral;
  if (authority >= n || in[authority] == '/' || in[authority] == '\\') return kGeneral;

  std::string& textString = out.text;
  if (textString.size() < n + kSlack) textString.resize(n + kSlack);
  char* text = textString.data();
  copyInput(text, in, n);
  writeLe64(text, head | letters);
  text[n] = '\0';
  size_t size = n;
  // Edits move the rest of the text. Their moves together stay within a
  // bound linear in the input (a few microseconds of copying at most), or
  // the general parser takes the URL.
  size_t moveBudget = 64 * n + 65536;
  auto edit = [&](size_t pos, size_t removed, const char* insert, size_t count) {
    const size_t moved = size - pos - removed;
    if (moved > moveBudget) return false;
    moveBudget -= moved;
    size = splice(textString, size, pos, removed, insert, count);
    text = textString.data();
    return true;
  };
  auto encodeAt = [&](size_t pos) {
    const unsigned char c = (unsigned char)text[pos];
    const char escape[3] = {'%', kUpperHex[c >> 4], kUpperHex[c & 0xF]};
    return edit(pos, 1, escape, 3);
  };
// In the verbatim variant an edit hands the URL to the other.
#define URLDB_EDIT(call)                        \
  do {                                          \
    if constexpr (!Edits) return kEdit;         \
    else if (!(call)) return kGeneral;          \
  } while (0)

  UrlPartsRecord& parts = out.parts;
  ComponentList<Edits> labels(parts.hostname);
  parts.username = TextSpan{0, 0};
  parts.fragment = TextSpan{0, 0};
  SpecialScan<Bytes> scan;

  // The authority. Until an "@" shows it to be userinfo, what is read is
  // taken for the host: labels at each "." before a ":".
  size_t hostStart = authority, labelStart = authority, lastLabelStart = authority, colon = 0;
  bool atSeen = false;
  scan.reset(text, authority);
  size_t pos;
  for (;;) {
    pos = scan.next(text);
    const uint8_t action = kActions.authority[(unsigned char)text[pos]];
    if (action == kDot) {
      if (colon != 0) continue;  // a password's, or a port that is no number
      labels.add(labelStart, pos - labelStart);
      lastLabelStart = labelStart;
      labelStart = pos + 1;
      continue;
    }
    if (action == kStop) break;
    if (action == kNone) continue;
    if (action == kNul) {
      if (pos == size) break;
      return kGeneral;
    }
    if (action == kColon) {
      if (colon == 0) colon = pos;
      continue;
    }
    if (action == kBail) {
      // After a ":" a byte the host may not hold may still be a password's
      // (encoded as userinfo once an "@" follows; without one it is a port
      // that is no number).
      const unsigned char c = (unsigned char)text[pos];
      if (colon != 0 && c >= 0x20 && c < 0x80 && c != '\\') continue;
      return kGeneral;
    }
    if (atSeen) return kGeneral;  // an "@" in the userinfo
    atSeen = true;
    // Userinfo: [authority, pos), a password after its first ":". It is
    // kept as it stands but for the bytes the userinfo set encodes, an
    // empty password (dropped with its ":") and an empty userinfo (dropped
    // with its "@").
    size_t at = pos;
    for (size_t k = authority; k < at; ++k) {
      if (k == colon || !inSet((unsigned char)text[k], EncodeSet::Userinfo)) continue;
      URLDB_EDIT(encodeAt(k));
      if (k < colon) colon += 2;
      at += 2;
      k += 2;
    }
    const size_t usernameEnd = colon != 0 ? colon : at;
    if (colon != 0 && colon + 1 == at) {  // an empty password
      URLDB_EDIT(edit(colon, 1, nullptr, 0));
      at = colon;
    }
    if (at == authority) {  // nothing before the "@"
      URLDB_EDIT(edit(authority, 1, nullptr, 0));
      hostStart = authority;
    } else {
      parts.username = spanOf(authority, usernameEnd);
      hostStart = at + 1;
    }
    labels = ComponentList<Edits>(parts.hostname);
    labelStart = lastLabelStart = hostStart;
    colon = 0;
    scan.reset(text, hostStart);
  }
  size_t authorityEnd = pos;
  const size_t hostEnd = colon != 0 ? colon : authorityEnd;
  if (hostEnd == hostStart) return kGeneral;
  // A host whose last label (before a trailing dot) starts with a digit may
  // be an IPv4 address.
  const bool trailingDot = text[hostEnd - 1] == '.' && hostEnd - hostStart > 1;
  const size_t lastLabel = trailingDot ? lastLabelStart : labelStart;
  if (lastLabel < hostEnd && isDigit(text[lastLabel])) return kGeneral;
  if (lowercaseHost(text, hostStart, hostEnd)) return kGeneral;
  if (!trailingDot) labels.add(labelStart, hostEnd - labelStart);
  labels.store(parts.hostname, spanOf(hostStart, hostEnd));

  bool moved = false;  // an edit since the scan last looked: it starts again
  if (colon != 0) {
    // The port: digits only; dropped when empty or the scheme's default,
    // written without leading zeros.
    uint32_t port = 0;
    for (size_t k = colon + 1; k < authorityEnd; ++k) {
      if (!isDigit(text[k])) return kGeneral;
      port = port * 10 + uint32_t(text[k] - '0');
      if (port > 65535) return kGeneral;
    }
    if (colon + 1 == authorityEnd || int(port) == defaultPort) {
      URLDB_EDIT(edit(colon, authorityEnd - colon, nullptr, 0));
      authorityEnd = colon;
      moved = true;
    } else if (text[colon + 1] == '0') {
      char digits[5];
      int count = 0;
      do digits[4 - count++] = char('0' + port % 10);
      while ((port /= 10) != 0);
      URLDB_EDIT(edit(colon + 1, authorityEnd - colon - 1, digits + 5 - count, size_t(count)));
      authorityEnd = colon + 1 + size_t(count);
      moved = true;
    }
  }

  // The path: segments at each "/", each checked for being a dot segment
  // (which the general parser resolves). Encoding never makes or unmakes
  // one: no byte of ".", ".." or "%2e" is encoded.
  const size_t pathStart = authorityEnd;
  ComponentList<Edits> segments(parts.path);
  if (authorityEnd == size || text[authorityEnd] != '/') {
    URLDB_EDIT(edit(authorityEnd, 0, "/", 1));
    segments.add(authorityEnd + 1, 0);
    pos = authorityEnd + 1;
    moved = true;
  } else {
    if (moved) scan.reset(text, authorityEnd + 1);
    moved = false;
    size_t segmentStart = authorityEnd + 1;
    bool dotFirst = false;  // the segment starts with "." or "%"
    for (;;) {
      pos = scan.next(text);
      const uint8_t action = kActions.path[(unsigned char)text[pos]];
      if (action == kNone) continue;
      if (action == kDotOrPercent) {
        dotFirst |= pos == segmentStart;
        continue;
      }
      if (action == kEncode) {
        URLDB_EDIT(encodeAt(pos));
        scan.reset(text, pos + 3);
        continue;
      }
      if (action == kBail || (action == kNul && pos != size)) return kGeneral;
      const size_t segmentSize = pos - segmentStart;
      if (dotFirst) {
        const std::string_view segment(text + segmentStart, segmentSize);
        if (isSingleDot(segment) || isDoubleDot(segment)) return kGeneral;
        dotFirst = false;
      }
      segments.add(segmentStart, segmentSize);
      if (action != kSlash) break;
      segmentStart = pos + 1;
    }
  }
  segments.store(parts.path, spanOf(pathStart, pos));
  ComponentList<Edits> parameters(parts.parameters);
  if (pos == size) {
    parameters.store(parts.parameters, TextSpan{0, 0});
    if (size > 65535) return kGeneral;
    textString.erase(size);  // the slack dropped: erase sets the length inline, resize is a call
    return kDone;
  }
  if (moved) scan.reset(text, pos + 1);  // past the "?" or "#"

  if (text[pos] == '?') {
    const size_t queryStart = pos + 1;
    size_t pieceStart = queryStart;
    for (;;) {
      pos = scan.next(text);
      const uint8_t action = kActions.query[(unsigned char)text[pos]];
      if (action == kNone) continue;
      if (action == kAmp) {
        parameters.add(pieceStart, pos - pieceStart);
        pieceStart = pos + 1;
        continue;
      }
      if (action == kStop) break;
      if (action == kNul) {
        if (pos == size) break;
        return kGeneral;
      }
      if (action == kBail) return kGeneral;
      URLDB_EDIT(encodeAt(pos));
      scan.reset(text, pos + 3);
    }
    if (pos > queryStart) parameters.add(pieceStart, pos - pieceStart);
    parameters.store(parts.parameters, spanOf(queryStart, pos));
  } else {
    parameters.store(parts.parameters, TextSpan{0, 0});
  }

  if (pos < size) {  // at the "#"
    const size_t fragmentStart = pos + 1;
    for (;;) {
      pos = scan.next(text);
      const uint8_t action = kActions.fragment[(unsigned char)text[pos]];
      if (action == kNone) continue;
      if (action == kNul) {
        if (pos == size) break;
        return kGeneral;
      }
      if (action == kBail) return kGeneral;
      URLDB_EDIT(encodeAt(pos));
      scan.reset(text, pos + 3);
    }
    parts.fragment = spanOf(fragmentStart, size);
  }
#undef URLDB_EDIT
  if (size > 65535) return kGeneral;
  textString.erase(size);  // the slack dropped: erase sets the length inline, resize is a call
  return kDone;
}

[[gnu::noinline]] bool decomposeWithEdits(Sse2Bytes, std::string_view url, DecomposedUrl& out) {
  return decomposeCommonForm<Sse2Bytes, true>(url, out) == kDone;
}
#if URLDB_URL_BYTES_SSSE3
__attribute__((target("ssse3"), noinline)) bool decomposeWithEdits(Ssse3Bytes, std::string_view url,
                                                                   DecomposedUrl& out) {
  return decomposeCommonForm<Ssse3Bytes, true>(url, out) == kDone;
}
#endif

// Both variants: the verbatim one first, the one with edits when it asks
// (or the URL is longer than the verbatim one takes).
template <class Bytes>
[[gnu::always_inline]] inline bool decomposeCommon(std::string_view url, DecomposedUrl& out) {
  const Outcome verbatim = decomposeCommonForm<Bytes, false>(url, out);
  if (verbatim == kDone) return true;
  if (verbatim == kGeneral && url.size() <= 255) return false;
  return decomposeWithEdits(Bytes{}, url, out);
}

#if URLDB_URL_BYTES_SSSE3
__attribute__((target("ssse3"), noinline)) bool decomposeCommonSsse3(std::string_view url, DecomposedUrl& out) {
  return decomposeCommon<Ssse3Bytes>(url, out);
}
__attribute__((target("ssse3"))) bool decomposeUrlSsse3(std::string_view url, DecomposedUrl& out, std::string* reason) {
  if (decomposeCommon<Ssse3Bytes>(url, out)) return true;
  return decomposeUrlFully(url, out, reason);
}
#endif

[[gnu::noinline]] bool decomposeCommonSse2(std::string_view url, DecomposedUrl& out) {
  return decomposeCommon<Sse2Bytes>(url, out);
}
[[gnu::noinline]] bool decomposeUrlSse2(std::string_view url, DecomposedUrl& out, std::string* reason) {
  if (decomposeCommon<Sse2Bytes>(url, out)) return true;
  return decomposeUrlFully(url, out, reason);
}

}  // namespace

bool specialByteScanAvailable(SpecialByteScan scan) {
#if URLDB_URL_BYTES_SSSE3
  if (scan == SpecialByteScan::Ssse3) return kHaveSsse3;
#else
  if (scan == SpecialByteScan::Ssse3) return false;
#endif
  return true;
}

bool decomposeCommonUrl(std::string_view url, DecomposedUrl& out, SpecialByteScan scan) {
  if (scan == SpecialByteScan::Ssse3) {
#if URLDB_URL_BYTES_SSSE3
    return kHaveSsse3 && decomposeCommonSsse3(url, out);
#else
    return false;
#endif
  }
  return decomposeCommonSse2(url, out);
}

bool decomposeCommonUrl(std::string_view url, DecomposedUrl& out) {
#if URLDB_URL_BYTES_SSSE3
  if (kHaveSsse3) return decomposeCommonSsse3(url, out);
#endif
  return decomposeCommonSse2(url, out);
}

bool decomposeUrl(std::string_view url, DecomposedUrl& out, std::string* reason) {
#if URLDB_URL_BYTES_SSSE3
  if (kHaveSsse3) return decomposeUrlSsse3(url, out, reason);
#endif
  return decomposeUrlSse2(url, out, reason);
}

}  // namespace urldb::client
