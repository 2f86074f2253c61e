#include "client/url_common_path.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define URLDB_URL_RUNS_SSE2 1
#endif

#include "client/url_encode_sets.h"

namespace urldb::client {

using namespace url_detail;

namespace {

// What a byte does in the host of a common-form URL.
enum HostClass : uint8_t {
  kPlain,  // kept as it is
  kUpper,  // 'A'..'Z', lowercased
  kDot,    // ends a label
  kColon,  // starts the port (or, before an "@", the password)
  kAt,     // ends the userinfo
  kEnd,    // "/", "?" or "#": ends the authority
  kOther,  // anything the general parser must see: forbidden in a domain,
           // "%" (escapes), "\" (a special scheme's "/"), not printable ASCII
};

struct HostClassTable {
  uint8_t classes[256];
  constexpr HostClassTable() : classes{} {
    for (int c = 0; c < 256; ++c) {
      uint8_t k = kPlain;
      if (c <= 0x20 || c >= 0x7F) k = kOther;
      else if (c >= 'A' && c <= 'Z') k = kUpper;
      else if (c == '.') k = kDot;
      else if (c == ':') k = kColon;
      else if (c == '@') k = kAt;
      else if (c == '/' || c == '?' || c == '#') k = kEnd;
      else if (c == '<' || c == '>' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' || c == '%')
        k = kOther;
      classes[c] = k;
    }
  }
};
constexpr HostClassTable kHostClasses;

// What a byte does in the path, the query and the fragment.
enum TextClass : uint8_t {
  kCopy,    // written as it is
  kEncode,  // percent-encoded
  kStop,    // ends the piece: "/", "?" or "#" in the path, "#" in the query
  kAmp,     // "&" in the query: ends a parameter
  kBail,    // for the general parser: not printable ASCII, or "\" in the path
};

struct TextClassTables {
  uint8_t host[256];  // a host byte lowercased, or 0 for one of another class
  uint8_t path[256], query[256], fragment[256];
  constexpr TextClassTables() : host{}, path{}, query{}, fragment{} {
    const HostClassTable classes;
    for (int c = 0; c < 256; ++c) {
      if (classes.classes[c] == kPlain) host[c] = uint8_t(c);
      if (classes.classes[c] == kUpper) host[c] = uint8_t(c + 0x20);
      const bool printable = c >= 0x20 && c < 0x80;
      path[c] = !printable || c == '\\'                   ? kBail
                : c == '/' || c == '?' || c == '#'       ? kStop
                : inSetSlow((unsigned char)c, EncodeSet::Path) ? kEncode
                                                           : kCopy;
      query[c] = !printable ? kBail
                 : c == '#' ? kStop
                 : c == '&' ? kAmp
                 : inSetSlow((unsigned char)c, EncodeSet::SpecialQuery) ? kEncode
                                                                          : kCopy;
      fragment[c] = !printable ? kBail : inSetSlow((unsigned char)c, EncodeSet::Fragment) ? kEncode : kCopy;
    }
  }
};
constexpr TextClassTables kText;

inline bool printable(unsigned char c) { return c >= 0x20 && c < 0x80; }

bool startsALabel(const char* in, size_t i, size_t n) {
  return i + 3 < n && (in[i] | 0x20) == 'x' && (in[i + 1] | 0x20) == 'n' && in[i + 2] == '-' && in[i + 3] == '-';
}

// The canonical text is written straight into out.text, sized up front for
// the input plus a little (only percent-encoding makes the text longer than
// the input, and it grows the buffer when it must). There are always at
// least kSlack bytes of room beyond what the input left to read could need
// without encoding, so that a run may be stored sixteen bytes at once.
class TextWriter {
 public:
  static constexpr size_t kSlack = 24;
  TextWriter(std::string& text, size_t inputSize) : text_(text) {
    if (text_.size() < inputSize + kSlack) text_.resize(inputSize + kSlack);
    base_ = text_.data();
    capacity_ = text_.size();
  }
  size_t pos() const { return pos_; }
  void rewind(size_t pos) { pos_ = pos; }
  void put(char c) { base_[pos_++] = c; }
  void put(unsigned char c) { base_[pos_++] = char(c); }
  void put(const char* s, size_t n) {
    std::memcpy(base_ + pos_, s, n);
    pos_ += n;
  }
  // c, percent-encoded when `set` holds it. `inputLeft`: input bytes not
  // yet read, each of which may need one output byte.
  void putEncoded(unsigned char c, EncodeSet set, size_t inputLeft) {
    if (!inSet(c, set)) return put(char(c));
    putPercent(c, inputLeft);
  }
  void putPercent(unsigned char c, size_t inputLeft) {
    if (capacity_ - pos_ < inputLeft + kSlack) {
      text_.resize(capacity_ * 2 + inputLeft + kSlack);
      base_ = text_.data();
      capacity_ = text_.size();
    }
    base_[pos_] = '%';
    base_[pos_ + 1] = kUpperHex[c >> 4];
    base_[pos_ + 2] = kUpperHex[c & 0xF];
    pos_ += 3;
  }
#if URLDB_URL_RUNS_SSE2
  // Stores all sixteen bytes of v and keeps the first `count`.
  void putRun(__m128i v, size_t count) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(base_ + pos_), v);
    pos_ += count;
  }
#endif
  char at(size_t pos) const { return base_[pos]; }
  void finish() { text_.resize(pos_); }

 private:
  std::string& text_;
  char* base_;
  size_t capacity_;
  size_t pos_ = 0;
};

#if URLDB_URL_RUNS_SSE2
// Runs of bytes that are copied as they are, sixteen bytes a look: a bit
// for each byte of v that ends a run, that is one below 0x21 or from 0x7F
// (all that is not printable ASCII, and the space) or one of `Stops`.
template <char... Stops>
inline unsigned runEnds(__m128i v) {
  // From 0x80 the bytes are negative as signed bytes, so below 0x21 too.
  __m128i m = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x21)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
  ((m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(Stops)))), ...);
  return unsigned(_mm_movemask_epi8(m));
}
// The bytes each part copies as they are: those kText gives kCopy (for the
// host, a lowercase byte).
inline unsigned hostRunEnds(__m128i v) {
  return runEnds<'.', ':', '@', '/', '?', '#', '<', '>', '[', '\\', ']', '^', '|', '%'>(v);
}
inline unsigned pathRunEnds(__m128i v) { return runEnds<'"', '#', '<', '>', '?', '`', '{', '}', '/', '\\'>(v); }
inline unsigned queryRunEnds(__m128i v) { return runEnds<'"', '#', '<', '>', '\'', '&'>(v); }
inline unsigned fragmentRunEnds(__m128i v) { return runEnds<'"', '<', '>', '`'>(v); }

inline __m128i lowercased(__m128i v) {
  const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
  return _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}
#endif

#if URLDB_URL_RUNS_SSE2
// Copies the run of bytes from in[i] that `RunEnds` lets through, sixteen
// bytes a look while sixteen are left (lowercased for the host), and moves
// i past it: i then stands at a byte that ends the run, or fewer than
// sixteen bytes before n. Inlined: it is the inner loop of every part.
using RunEndsFn = unsigned (*)(__m128i);
template <RunEndsFn RunEnds, bool Lowercase = false>
[[gnu::always_inline]] inline void copyRuns(const char* in, size_t& i, size_t n, TextWriter& w) {
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const unsigned run = unsigned(__builtin_ctz(RunEnds(v) | 0x10000u));
    w.putRun(Lowercase ? lowercased(v) : v, run);
    i += run;
    if (run < 16) break;
  }
}
#else
// Without SSE2 bytes are read one at a time; these only name the part.
using RunEndsFn = int;
constexpr RunEndsFn pathRunEnds = 0, queryRunEnds = 1, fragmentRunEnds = 2;
#endif

// Writes the piece of a part from in[i] by `table`: runs and kCopy bytes as
// they are, kEncode bytes percent-encoded, up to the end or a kStop or kAmp
// byte, where i then stands. False at a kBail byte (a URL for the general
// parser). Inlined: it is the inner loop of the path, query and fragment.
template <RunEndsFn RunEnds>
[[gnu::always_inline]] inline bool copyPiece(const char* in, size_t& i, size_t n, const uint8_t* table, TextWriter& w) {
  for (; i < n; ++i) {
#if URLDB_URL_RUNS_SSE2
    copyRuns<RunEnds>(in, i, n, w);
    if (i == n) break;
#endif
    const unsigned char c = in[i];
    const uint8_t k = table[c];
    if (k == kCopy) {
      w.put(c);
      continue;
    }
    if (k == kStop || k == kAmp) break;
    if (k == kBail) return false;
    w.putPercent(c, n - i);
  }
  return true;
}

TextSpan spanOf(size_t start, size_t end) { return TextSpan{uint16_t(start), uint16_t(end - start)}; }

}  // namespace

bool decomposeCommonUrl(std::string_view url, DecomposedUrl& out) {
  const char* const in = url.data();
  const size_t n = url.size();
  // Trimming and tab or newline removal are the general parser's: a URL
  // that ends in a space, or holds a byte below 0x20 anywhere, goes there.
  if (n < 6 || in[n - 1] == ' ') return false;
  // The text is written while the input is read: the input must not be it.
  if (in >= out.text.data() && in < out.text.data() + out.text.size()) return false;

  // The scheme: one of the special schemes with an authority.
  char scheme[5];
  size_t i = 0;
  while (i < 5 && ((in[i] | 0x20) >= 'a' && (in[i] | 0x20) <= 'z')) {
    scheme[i] = char(in[i] | 0x20);
    ++i;
  }
  const std::string_view name(scheme, i);
  int defaultPort;
  if (name == "http" || name == "ws") defaultPort = 80;
  else if (name == "https" || name == "wss") defaultPort = 443;
  else if (name == "ftp") defaultPort = 21;
  else return false;
  if (i + 3 >= n || in[i] != ':' || in[i + 1] != '/' || in[i + 2] != '/' || in[i + 3] == '/' || in[i + 3] == '\\') return false;

  TextWriter w(out.text, n);
  w.put(scheme, i);
  w.put("://", 3);
  i += 3;

  UrlPartsRecord& parts = out.parts;
  clearPart(parts.hostname);
  clearPart(parts.path);
  clearPart(parts.parameters);
  parts.username = TextSpan{0, 0};
  parts.fragment = TextSpan{0, 0};

  // The authority: host bytes are lowercased into the text as they are
  // read; an "@" turns what came before into userinfo, written again from
  // the input with its own encoding.
  const size_t authorityIn = i, authorityOut = w.pos();
  bool userinfoSeen = false;
  size_t hostOut = 0, labelOut = 0, lastLabelOut = 0, colonIn = 0;
  bool hostFull = false, portHasNonDigit = false;
  auto startHost = [&](size_t from) {
    hostOut = labelOut = lastLabelOut = w.pos();
    parts.hostname.componentCount = 0;
    parts.hostname.truncated = 0;
    hostFull = false;
    colonIn = 0;
    portHasNonDigit = false;
    i = from;
  };
  auto takeUserinfo = [&](size_t atIn) {
    w.rewind(authorityOut);
    const char* colon = static_cast<const char*>(std::memchr(in + authorityIn, ':', atIn - authorityIn));
    const size_t userEndIn = colon ? size_t(colon - in) : atIn;
    const size_t userStart = w.pos();
    for (size_t k = authorityIn; k < userEndIn; ++k) w.putEncoded((unsigned char)in[k], EncodeSet::Userinfo, n - k);
    const size_t userEnd = w.pos();
    if (colon && userEndIn + 1 < atIn) {
      w.put(':');
      for (size_t k = userEndIn + 1; k < atIn; ++k) w.putEncoded((unsigned char)in[k], EncodeSet::Userinfo, n - k);
    }
    if (w.pos() > authorityOut) {
      parts.username = spanOf(userStart, userEnd);
      w.put('@');
    }
  };
  startHost(i);
  if (startsALabel(in, i, n)) return false;
  for (;;) {
    if (i == n) break;
    const unsigned char c = in[i];
    if (colonIn != 0) {  // after a ":": the port, or the password of a userinfo
      if (c >= '0' && c <= '9') {
        ++i;
        continue;
      }
      const uint8_t k = kHostClasses.classes[c];
      if (k == kEnd) break;
      if (k == kAt) {
        if (userinfoSeen) return false;
        userinfoSeen = true;
        takeUserinfo(i);
        startHost(i + 1);
        if (startsALabel(in, i, n)) return false;
        continue;
      }
      if (!printable(c) || c == '\\') return false;
      portHasNonDigit = true;
      ++i;
      continue;
    }
    if (kText.host[c] != 0) {  // the run of ordinary bytes up to the next delimiter
#if URLDB_URL_RUNS_SSE2
      copyRuns<hostRunEnds, true>(in, i, n, w);
#endif
      for (; i < n && kText.host[(unsigned char)in[i]] != 0; ++i) w.put(kText.host[(unsigned char)in[i]]);
      continue;
    }
    switch (kHostClasses.classes[c]) {
      case kDot:
        if (!hostFull) hostFull = !addComponent(parts.hostname, labelOut, w.pos() - labelOut);
        w.put('.');
        lastLabelOut = labelOut;
        labelOut = w.pos();
        ++i;
        if (startsALabel(in, i, n)) return false;
        continue;
      case kColon:
        colonIn = i;
        ++i;
        continue;
      case kAt:
        if (userinfoSeen) return false;
        userinfoSeen = true;
        takeUserinfo(i);
        startHost(i + 1);
        if (startsALabel(in, i, n)) return false;
        continue;
      case kEnd:
        break;
      default:
        return false;
    }
    break;
  }
  if (portHasNonDigit) return false;
  const size_t hostEnd = w.pos();
  if (hostEnd == hostOut) return false;
  // A host whose last label (before a trailing dot) starts with a digit may
  // be an IPv4 address.
  const bool trailingDot = w.at(hostEnd - 1) == '.' && hostEnd - hostOut > 1;
  const size_t lastLabel = trailingDot ? lastLabelOut : labelOut;
  if (lastLabel < hostEnd && w.at(lastLabel) >= '0' && w.at(lastLabel) <= '9') return false;
  if (!trailingDot && !hostFull) addComponent(parts.hostname, labelOut, hostEnd - labelOut);
  parts.hostname.whole = spanOf(hostOut, hostEnd);

  if (colonIn != 0 && colonIn + 1 < i) {
    uint32_t port = 0;
    for (size_t k = colonIn + 1; k < i; ++k) {
      port = port * 10 + uint32_t(in[k] - '0');
      if (port > 65535) return false;
    }
    if (int(port) != defaultPort) {
      char digits[5];
      int count = 0;
      do digits[count++] = char('0' + port % 10);
      while ((port /= 10) != 0);
      w.put(':');
      while (count > 0) w.put(digits[--count]);
    }
  }

  // The path: segments as they are read, percent-encoded, each one checked
  // for being a dot segment (which the general parser resolves).
  const size_t pathOut = w.pos();
  bool pathFull = false;
  if (i == n || in[i] != '/') {
    w.put('/');
    addComponent(parts.path, w.pos(), 0);
  } else {
    for (;;) {
      w.put('/');
      const size_t segmentIn = ++i, segmentOut = w.pos();
      if (!copyPiece<pathRunEnds>(in, i, n, kText.path, w)) return false;
      const size_t size = i - segmentIn;
      if (size != 0 && size <= 6 && (in[segmentIn] == '.' || in[segmentIn] == '%')) {
        const std::string_view segment(in + segmentIn, size);
        if (isSingleDot(segment) || isDoubleDot(segment)) return false;
      }
      if (!pathFull) pathFull = !addComponent(parts.path, segmentOut, w.pos() - segmentOut);
      if (i == n || in[i] != '/') break;
    }
  }
  parts.path.whole = spanOf(pathOut, w.pos());

  if (i < n && in[i] == '?') {
    w.put('?');
    ++i;
    const size_t queryOut = w.pos();
    size_t pieceOut = queryOut;
    bool queryFull = false;
    for (;;) {
      if (!copyPiece<queryRunEnds>(in, i, n, kText.query, w)) return false;
      if (i == n || kText.query[(unsigned char)in[i]] != kAmp) break;
      if (!queryFull) queryFull = !addComponent(parts.parameters, pieceOut, w.pos() - pieceOut);
      w.put('&');
      pieceOut = w.pos();
      ++i;
    }
    if (w.pos() > queryOut && !queryFull) addComponent(parts.parameters, pieceOut, w.pos() - pieceOut);
    parts.parameters.whole = spanOf(queryOut, w.pos());
  }
  if (i < n) {  // in[i] == '#'
    w.put('#');
    const size_t fragmentOut = w.pos();
    ++i;
    if (!copyPiece<fragmentRunEnds>(in, i, n, kText.fragment, w)) return false;
    parts.fragment = spanOf(fragmentOut, w.pos());
  }
  if (w.pos() > 65535) return false;
  w.finish();
  return true;
}

}  // namespace urldb::client
