/*
 * Decomposes a URL with a state machine modelled on the URL Standard's basic parser, then writes
 * the canonical text and the spans that point into it. decomposeUrlFully checks and cleans the
 * input, lets Parser::run fill a per-thread ParsedUrl, and only then builds out.text, noting
 * offsets as the text grows. Parsing appends already encoded pieces, so serialization just joins
 * them. The offsets become 16-bit spans once the length of the text has been checked. For URLs
 * that the common path also accepts, both must give the same result, so a change of canonical form
 * here has to be made there too.
 */
#include "client/url_decomposer.h"

#include <cstring>
#include <vector>

#include "client/url_common_path.h"
#include "client/url_encode_sets.h"
#include "client/url_host.h"

namespace urldb::client {

using namespace url_detail;

namespace {

// ---- The parsed URL, before serialization --------------------------------

// Kept per thread and reused, so a decomposition allocates only when a URL
// is longer than every one before it.
struct ParsedUrl {
  std::string scheme;
  std::string username, password;
  bool hasHost = false;
  std::string host;
  int port = -1;  // -1: none (or the scheme's default)
  // Set for a scheme that is not special and has no "/" after its ":"; the path is then plain text
  // and segmentStarts stays empty.
  bool opaquePath = false;
  // The path as serialized: "/" and a segment per segment (or the opaque
  // path), with the index of each segment's first byte.
  std::string path;
  // The byte before each start is that segment's "/": "/a/bc" has the starts 1 and 3.
  std::vector<uint32_t> segmentStarts;
  // Kept apart from the strings because "?" or "#" with nothing after it is still written out.
  bool hasQuery = false, hasFragment = false;
  std::string query, fragment;

  // Resets every field, since the object is reused and the parser mostly appends. Clearing a
  // string rather than replacing it is what keeps its storage for the next URL.
  void clear() {
    scheme.clear();
    username.clear();
    password.clear();
    hasHost = false;
    host.clear();
    port = -1;
    opaquePath = false;
    path.clear();
    segmentStarts.clear();
    hasQuery = hasFragment = false;
    query.clear();
    fragment.clear();
  }
  size_t segmentCount() const { return segmentStarts.size(); }
  std::string_view segment(size_t i) const {
    // A segment ends one byte before the next one's start, where the "/" lies. In "/a/bc", segment
    // 0 is [1, 2) and segment 1 runs from 3 to the path's end at 5.
    const size_t end = i + 1 < segmentStarts.size() ? segmentStarts[i + 1] - 1 : path.size();
    return std::string_view(path).substr(segmentStarts[i], end - segmentStarts[i]);
  }
};

// ---- Character classes and percent-encode sets ----------------------------

bool isAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Takes an int so that the parser's -1 for the end of input can be passed, and is no digit.
bool isDigit(int c) { return c >= '0' && c <= '9'; }

inline void appendEncoded(std::string& out, unsigned char c, EncodeSet set) {
  if (inSet(c, set)) {
    out += '%';
    out += kUpperHex[c >> 4];
    out += kUpperHex[c & 0xF];
  } else {
    out += char(c);
  }
}

// Appends `s` encoded, copying runs that need no encoding in one go.
void appendEncodedRun(std::string& out, std::string_view s, EncodeSet set) {
  // Start of the run that has been scanned but not yet copied; it moves past each encoded byte.
  size_t from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!inSet((unsigned char)s[i], set)) continue;
    out.append(s.data() + from, i - from);
    appendEncoded(out, (unsigned char)s[i], set);
    from = i + 1;
  }
  out.append(s.data() + from, s.size() - from);
}

// The index of the first byte at or after `from` that is one of `stops`
// (or a backslash when `backslash`), else s.size().
template <char... Stops>
size_t findStop(std::string_view s, size_t from, bool backslash) {
  for (size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    if (((c == Stops) || ...) || (backslash && c == '\\')) return i;
  }
  return s.size();
}

// Gives -1 for a scheme without a default, which no parsed port can equal, so such a scheme keeps
// whatever port it is given.
int defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}
// Compares lowercase names only; the Scheme state lowercases before it asks.
bool isSpecialScheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Accepts "C|" as well as "C:"; the Path state rewrites the bar to a colon when the segment
// closes.
bool isWindowsDriveLetter(std::string_view s) {
  return s.size() == 2 && isAlpha((unsigned char)s[0]) && (s[1] == ':' || s[1] == '|');
}
bool isNormalizedWindowsDriveLetter(std::string_view s) {
  return s.size() == 2 && isAlpha((unsigned char)s[0]) && s[1] == ':';
}

bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    while (i + 8 <= s.size()) {  // eight ASCII bytes at a time
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // Some byte of the eight is not ASCII: the code below steps to it byte by byte, decodes it,
      // and the outer loop then tries whole words again.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= s.size()) break;
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    // The lead bytes 0xC0 and 0xC1 could only begin overlong forms, and those above 0xF4 only
    // values past U+10FFFF, so they are refused here.
    if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
    else return false;
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    // Refuses what the lead byte alone cannot: overlong forms, surrogates and values past
    // U+10FFFF. E0 80 80 decodes to 0, below 0x800, and ED A0 80 to the surrogate 0xD800.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// ---- The basic URL parser (no base URL, no state override) ---------------

enum class State {
  SchemeStart, Scheme, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, PathOrAuthority,
  Authority, Host, Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment
};

// Serves one input: special_ is never reset, and the ParsedUrl must have been cleared by the
// caller. The input and both references must outlive run().
class Parser {
 public:
  Parser(std::string_view input, ParsedUrl& url, std::string& buffer) : in_(input), url_(url), buffer_(buffer) {}

  // Returns false at the first failure, with the reason set here or left to parseHost; the
  // ParsedUrl is then only partly filled.
  bool run(const char*& reason);

 private:
  // The cast keeps byte 0xFF at 255, apart from the -1 that means end of input.
  int at(size_t i) const { return i < in_.size() ? (unsigned char)in_[i] : -1; }
  bool special() const { return special_; }
  bool isPathEnd(int c) const { return c == -1 || c == '/' || c == '?' || c == '#' || (special_ && c == '\\'); }
  void shortenPath() {
    if (url_.scheme == "file" && url_.segmentCount() == 1 && isNormalizedWindowsDriveLetter(url_.segment(0))) return;
    if (url_.segmentCount() == 0) return;
    url_.path.resize(url_.segmentStarts.back() - 1);
    url_.segmentStarts.pop_back();
  }
  // Adds the trailing "/" that a final dot segment leaves behind, as in "/a/." becoming "/a/"; the
  // recorded start equals the path's new length.
  void appendEmptySegment() {
    url_.path += '/';
    url_.segmentStarts.push_back(uint32_t(url_.path.size()));
  }

  std::string_view in_;
  ParsedUrl& url_;
  std::string& buffer_;
  bool special_ = false;
};

bool Parser::run(const char*& reason) {
  State state = State::SchemeStart;
  std::string& buffer = buffer_;
  buffer.clear();
  // The segment being read in the path state lies in url_.path from
  // segmentStart on, after its "/"; segmentOpen says one is being read.
  size_t segmentStart = 0;
  // While this is true the segment is not yet in segmentStarts, so segmentCount() and
  // shortenPath() see only the closed ones.
  bool segmentOpen = false;
  bool atSignSeen = false, insideBrackets = false, passwordTokenSeen = false;
  // At the end of the input c is -1 (EOF); a state that hands EOF to the
  // next state steps back, so the loop runs again at the same place.
  for (size_t p = 0; p <= in_.size(); ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (isAlpha(c)) {
          buffer += lowerAscii(char(c));
          state = State::Scheme;
        } else {
          reason = "missing scheme";
          return false;
        }
        break;
      case State::Scheme:
        if (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lowerAscii(char(c));
        } else if (c == ':') {
          url_.scheme = buffer;
          buffer.clear();
          special_ = isSpecialScheme(url_.scheme);
          // "file" is special too, but must be tested first because its slashes and host follow
          // rules of their own.
          if (url_.scheme == "file") {
            state = State::File;
          } else if (special_) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            // Skips the "/" just seen, so that PathOrAuthority looks at the byte after it; a
            // second "/" there means an authority.
            ++p;
          } else {
            url_.opaquePath = true;
            state = State::OpaquePath;
          }
        } else {
          reason = "missing scheme";
          return false;
        }
        break;
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') ++p;
        else --p;
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        // Extra slashes are skipped here. The end of input goes on to Authority as well, and from
        // there to Host, which reports the missing host.
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::Authority:
        if (c == '@') {
          // A further "@" shows that the previous one belonged to the userinfo, so it is put back
          // in encoded form before the text read since: "a@b@c" gives the username "a%40b" and the
          // host "c".
          if (atSignSeen) buffer.insert(0, "%40");
          atSignSeen = true;
          for (unsigned char b : buffer) {
            // Only the first ":" separates username from password; later ones are part of the
            // password.
            if (b == ':' && !passwordTokenSeen) {
              passwordTokenSeen = true;
              continue;
            }
            appendEncoded(passwordTokenSeen ? url_.password : url_.username, b, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (atSignSeen && buffer.empty()) {
            reason = "missing host";
            return false;
          }
          p -= buffer.size() + 1;
          buffer.clear();
          state = State::Host;
        } else {
          // Takes the whole run up to the next stop. p is left on the run's last byte, so that the
          // loop's increment lands on the stop itself.
          const size_t end = findStop<'@', '/', '?', '#'>(in_, p + 1, special_);
          buffer.append(in_.data() + p, end - p);
          p = end - 1;
        }
        break;
      case State::Host:
        // Inside brackets a ":" belongs to an IPv6 address, as in "[::1]:80", where only the last
        // one starts the port.
        if (c == ':' && !insideBrackets) {
          if (buffer.empty()) {
            reason = "missing host";
            return false;
          }
          if (!parseHost(buffer, special_, url_.host, reason)) return false;
          url_.hasHost = true;
          buffer.clear();
          state = State::Port;
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          --p;
          // Only special schemes insist on a host here; for others an empty one goes on to
          // parseHost.
          if (special_ && buffer.empty()) {
            reason = "missing host";
            return false;
          }
          if (!parseHost(buffer, special_, url_.host, reason)) return false;
          url_.hasHost = true;
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') insideBrackets = true;
          if (c == ']') insideBrackets = false;
          // The brackets are stops so that each one comes round as c and updates insideBrackets.
          const size_t end = findStop<':', '[', ']', '/', '?', '#'>(in_, p + 1, special_);
          buffer.append(in_.data() + p, end - p);
          p = end - 1;
        }
        break;
      case State::Port:
        if (isDigit(c)) {
          buffer += char(c);
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (!buffer.empty()) {
            long port = 0;
            for (char d : buffer) {
              port = port * 10 + (d - '0');
              // Checked after each digit, so a long run of digits cannot overflow.
              if (port > 65535) {
                reason = "invalid port";
                return false;
              }
            }
            url_.port = port == defaultPort(url_.scheme) ? -1 : int(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          reason = "invalid port";
          return false;
        }
        break;
      case State::File:
        url_.hasHost = true;
        url_.host.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileHost:
        if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (isWindowsDriveLetter(buffer)) {
            // The drive letter begins the first segment.
            url_.path += '/';
            segmentStart = url_.path.size();
            url_.path += buffer;
            segmentOpen = true;
            buffer.clear();
            state = State::Path;
          } else if (buffer.empty()) {
            url_.host.clear();
            state = State::PathStart;
          } else {
            if (!parseHost(buffer, true, url_.host, reason)) return false;
            // For a file URL this host means the same as none, so both spellings get one canonical
            // text.
            if (url_.host == "localhost") url_.host.clear();
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += char(c);
        }
        break;
      case State::PathStart:
        if (special_) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url_.hasQuery = true;
          state = State::Query;
        } else if (c == '#') {
          url_.hasFragment = true;
          state = State::Fragment;
        } else if (c != -1) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;
      case State::Path:
        // Writes the "/" before looking at c, so that a segment that ends at once is still
        // recorded as an empty one.
        if (!segmentOpen) {
          url_.path += '/';
          segmentStart = url_.path.size();
          segmentOpen = true;
        }
        if (isPathEnd(c)) {
          const bool slash = c == '/' || (special_ && c == '\\');
          // A view into url_.path, to be used only before the path is resized below.
          const std::string_view segment = std::string_view(url_.path).substr(segmentStart);
          if (isDoubleDot(segment)) {
            // Removes the ".." with its "/", then the segment before it. For "/a/b/../c" the path
            // shrinks from "/a/b/.." to "/a/b" and then "/a", and "c" is added after that.
            url_.path.resize(segmentStart - 1);
            shortenPath();
            // Without a following "/" no further segment would be opened, and the path would lose
            // its final slash: "/a/.." must end as "/".
            if (!slash) appendEmptySegment();
          } else if (isSingleDot(segment)) {
            url_.path.resize(segmentStart - 1);
            if (!slash) appendEmptySegment();
          } else {
            // Only the first segment of a file URL can be a drive; its "|" becomes ":" in place,
            // leaving the length unchanged.
            if (url_.scheme == "file" && url_.segmentCount() == 0 && isWindowsDriveLetter(segment))
              url_.path[segmentStart + 1] = ':';
            url_.segmentStarts.push_back(uint32_t(segmentStart));
          }
          segmentOpen = false;
          if (c == '?') {
            url_.hasQuery = true;
            state = State::Query;
          } else if (c == '#') {
            url_.hasFragment = true;
            state = State::Fragment;
          }
        } else {
          // The rest of the segment at once; its end is handled above.
          const size_t end = findStop<'/', '?', '#'>(in_, p, special_);
          // c is no path end here, so the run holds at least one byte and p moves forward.
          appendEncodedRun(url_.path, in_.substr(p, end - p), EncodeSet::Path);
          p = end - 1;
        }
        break;
      case State::OpaquePath:
        if (c == '?') {
          url_.hasQuery = true;
          state = State::Query;
        } else if (c == '#') {
          url_.hasFragment = true;
          state = State::Fragment;
        } else if (c != -1) {
          appendEncoded(url_.path, (unsigned char)c, EncodeSet::C0Control);
        }
        break;
      case State::Query:
        if (c == '#') {
          url_.hasFragment = true;
          state = State::Fragment;
        } else if (c != -1) {
          // Everything up to "#" is the query, encoded as one piece.
          const size_t end = findStop<'#'>(in_, p, false);
          appendEncodedRun(url_.query, in_.substr(p, end - p),
                           special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
          p = end - 1;
        }
        break;
      case State::Fragment:
        if (c != -1) {
          // Nothing ends a fragment but the end of input, so a later "#" or "?" is part of it.
          appendEncodedRun(url_.fragment, in_.substr(p), EncodeSet::Fragment);
          p = in_.size() - 1;
        }
        break;
    }
  }
  // No state is cut short by the end of input: the scheme states fail on it, and the others finish
  // there or step back to hand it on.
  return true;
}

// Trims C0 controls and spaces at both ends and removes tabs and newlines;
// copies into `storage` only when there is something to remove inside.
std::string_view cleanInput(std::string_view url, std::string& storage) {
  // The result is a view of either `url` or `storage`, so both must stay unchanged while it is
  // used.
  size_t begin = 0, end = url.size();
  while (begin < end && (unsigned char)url[begin] <= 0x20) ++begin;
  while (end > begin && (unsigned char)url[end - 1] <= 0x20) --end;
  url = url.substr(begin, end - begin);
  bool clean = true;
  for (size_t i = 0; i < url.size() && clean; ++i) clean = url[i] != '\t' && url[i] != '\n' && url[i] != '\r';
  if (clean) return url;
  storage.clear();
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') storage += c;
  return storage;
}

// True when every byte lies in 0x20..0x7F and neither end is a space: such
// a URL is valid UTF-8 with nothing to trim or remove. Eight bytes a step.
bool printableAscii(std::string_view s) {
  // An empty input fails this test as well, and reaches the caller's "empty URL" by the slower
  // route.
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // Subtracting 0x20 sets the top bit of a byte below 0x20: 0x09 gives 0xE9, while 0x41 gives
    // 0x21. A borrow into the next byte only starts at a byte that is itself too small, so the
    // answer for the whole word is right.
    if ((w | ((w - 0x20 * ones) & ~w)) & high) return false;  // a byte >= 0x80 or < 0x20
  }
  for (; i < s.size(); ++i)
    if ((unsigned char)s[i] < 0x20 || (unsigned char)s[i] >= 0x80) return false;
  return true;
}

// Working storage for one decomposition at a time on a thread; results are copied out of it, so
// nothing in `out` refers to it.
struct Scratch {
  std::string input;
  std::string buffer;
  ParsedUrl parsed;
};

// ---- Serialization with spans ---------------------------------------------

// Components are the pieces of [start, end) between `separator`s.
void splitComponents(const std::string& text, size_t start, size_t end, char separator,
                     PartComponents& part) {
  const char* base = text.data();
  size_t from = start;
  for (;;) {
    const void* hit = std::memchr(base + from, separator, end - from);
    const size_t next = hit ? size_t(static_cast<const char*>(hit) - base) : end;
    // Empty pieces count: "a&&b" gives three components, and "a&" ends with an empty one. An empty
    // range would give one empty component, so callers test for that first.
    if (!addComponent(part, from, next - from) || next == end) return;
    from = next + 1;
  }
}

// Narrows to 16 bits, so it may be called only after the text is known to be at most 65535 bytes
// long.
TextSpan spanOf(size_t start, size_t end) { return TextSpan{uint16_t(start), uint16_t(end - start)}; }

}  // namespace

// Writes `reason` only on failure, and `out` may then hold partial text or old spans.
bool decomposeUrlFully(std::string_view url, DecomposedUrl& out, std::string* reason) {
  thread_local Scratch scratch;
  const char* why = nullptr;
  auto fail = [&](const char* message) {
    if (reason) *reason = message;
    return false;
  };
  std::string_view input = url;
  if (!printableAscii(url)) {
    // Checked on the whole input, before trimming, so that the parser only ever meets valid UTF-8.
    if (!validUtf8(url)) return fail("not valid UTF-8");
    input = cleanInput(url, scratch.input);
  }
  if (input.empty()) return fail("empty URL");
  ParsedUrl& parsed = scratch.parsed;
  parsed.clear();
  if (!Parser(input, parsed, scratch.buffer).run(why)) return fail(why);

  std::string& text = out.text;
  // The input has been fully read by now, so `url` may itself be a view of out.text.
  text.clear();
  text += parsed.scheme;
  text += ':';
  // Offsets of a part that is absent stay 0, which gives it the span {0, 0}.
  size_t userStart = 0, userEnd = 0, hostStart = 0, hostEnd = 0;
  if (parsed.hasHost) {
    text += "//";
    if (!parsed.username.empty() || !parsed.password.empty()) {
      userStart = text.size();
      text += parsed.username;
      userEnd = text.size();
      if (!parsed.password.empty()) {
        text += ':';
        text += parsed.password;
      }
      text += '@';
    }
    hostStart = text.size();
    text += parsed.host;
    hostEnd = text.size();
    if (parsed.port >= 0) {
      char digits[8];
      int n = 0;
      // Collects the digits last first; the n == 0 test makes port 0 write "0".
      for (int port = parsed.port; n == 0 || port > 0; port /= 10) digits[n++] = char('0' + port % 10);
      text += ':';
      while (n > 0) text += digits[--n];
    }
  } else if (!parsed.opaquePath && parsed.segmentCount() > 1 && parsed.segment(0).empty()) {
    // Without a host, a path beginning with "//" would be read back as an authority. "foo:/.//b"
    // has the path "//b" and keeps this prefix, which lies before pathStart and so outside the
    // path's span.
    text += "/.";
  }
  const size_t pathStart = text.size();
  text += parsed.path;
  const size_t pathEnd = text.size();
  size_t queryStart = 0, queryEnd = 0, fragmentStart = 0, fragmentEnd = 0;
  if (parsed.hasQuery) {
    text += '?';
    queryStart = text.size();
    text += parsed.query;
    queryEnd = text.size();
  }
  if (parsed.hasFragment) {
    text += '#';
    fragmentStart = text.size();
    text += parsed.fragment;
    fragmentEnd = text.size();
  }
  // Tests the canonical text, not the input, because percent-encoding can make it three times as
  // long. It must come before the first spanOf.
  if (text.size() > 65535) return fail("URL longer than 65535 bytes");

  UrlPartsRecord& parts = out.parts;
  // Only the used spans are written; clear the rest cheaply.
  for (PartComponents* p : {&parts.hostname, &parts.path, &parts.parameters}) clearPart(*p);
  parts.username = spanOf(userStart, userEnd);
  parts.fragment = spanOf(fragmentStart, fragmentEnd);

  parts.hostname.whole = spanOf(hostStart, hostEnd);
  if (hostEnd > hostStart) {
    if (text[hostStart] == '[') {
      // A bracketed IPv6 address is one component, brackets included.
      addComponent(parts.hostname, hostStart, hostEnd - hostStart);
    } else {
      // A single trailing dot names the DNS root, not one more label.
      const size_t end = (hostEnd - hostStart > 1 && text[hostEnd - 1] == '.') ? hostEnd - 1 : hostEnd;
      splitComponents(text, hostStart, end, '.', parts.hostname);
    }
  }

  parts.path.whole = spanOf(pathStart, pathEnd);
  if (parsed.opaquePath) {
    if (pathEnd > pathStart) addComponent(parts.path, pathStart, pathEnd - pathStart);
  } else {
    // Segment starts count from the path's first byte, hence the shift by pathStart. The path "/"
    // gives one empty component, and the first refusal ends the list.
    for (size_t i = 0; i < parsed.segmentCount(); ++i)
      if (!addComponent(parts.path, pathStart + parsed.segmentStarts[i], parsed.segment(i).size())) break;
  }

  parts.parameters.whole = spanOf(queryStart, queryEnd);
  if (queryEnd > queryStart) splitComponents(text, queryStart, queryEnd, '&', parts.parameters);
  return true;
}

}  // namespace urldb::client
