#include "client/url_decomposer.h"

#include <cstring>
#include <optional>
#include <vector>

#include "client/url_host.h"

namespace urldb::client {

namespace {

// ---- The parsed URL, before serialization --------------------------------

struct ParsedUrl {
  std::string scheme;
  std::string username, password;
  std::optional<std::string> host;
  int port = -1;  // -1: none (or the scheme's default)
  bool opaquePath = false;
  std::string opaque;              // the path when opaquePath
  std::vector<std::string> path;   // the segments otherwise
  std::optional<std::string> query, fragment;
};

// ---- Character classes and percent-encode sets ----------------------------

bool isAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 0x20) : c; }

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool inSet(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return inSet(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return inSet(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return inSet(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
  }
  return false;
}

void appendEncoded(std::string& out, unsigned char c, EncodeSet set) {
  static const char kHex[] = "0123456789ABCDEF";
  if (inSet(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    out += char(c);
  }
}

int defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}
bool isSpecialScheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool equalsLower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (lowerAscii(s[i]) != lower[i]) return false;
  return true;
}
bool isSingleDot(std::string_view s) { return s == "." || equalsLower(s, "%2e"); }
bool isDoubleDot(std::string_view s) {
  return s == ".." || equalsLower(s, ".%2e") || equalsLower(s, "%2e.") || equalsLower(s, "%2e%2e");
}
bool isWindowsDriveLetter(std::string_view s) {
  return s.size() == 2 && isAlpha((unsigned char)s[0]) && (s[1] == ':' || s[1] == '|');
}
bool isNormalizedWindowsDriveLetter(std::string_view s) {
  return s.size() == 2 && isAlpha((unsigned char)s[0]) && s[1] == ':';
}

bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
    else return false;
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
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

class Parser {
 public:
  Parser(std::string_view input, ParsedUrl& url) : in_(input), url_(url) {}

  bool run(const char*& reason);

 private:
  int at(size_t i) const { return i < in_.size() ? (unsigned char)in_[i] : -1; }
  bool special() const { return special_; }
  bool isPathEnd(int c) const { return c == -1 || c == '/' || c == '?' || c == '#' || (special_ && c == '\\'); }
  void shortenPath() {
    if (url_.scheme == "file" && url_.path.size() == 1 && isNormalizedWindowsDriveLetter(url_.path[0])) return;
    if (!url_.path.empty()) url_.path.pop_back();
  }

  std::string_view in_;
  ParsedUrl& url_;
  bool special_ = false;
};

bool Parser::run(const char*& reason) {
  State state = State::SchemeStart;
  std::string buffer;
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
          url_.scheme = std::move(buffer);
          buffer.clear();
          special_ = isSpecialScheme(url_.scheme);
          if (url_.scheme == "file") {
            state = State::File;
          } else if (special_) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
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
          if (atSignSeen) buffer.insert(0, "%40");
          atSignSeen = true;
          for (unsigned char b : buffer) {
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
          buffer += char(c);
        }
        break;
      case State::Host:
        if (c == ':' && !insideBrackets) {
          if (buffer.empty()) {
            reason = "missing host";
            return false;
          }
          std::string host;
          if (!parseHost(buffer, special_, host, reason)) return false;
          url_.host = std::move(host);
          buffer.clear();
          state = State::Port;
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          --p;
          if (special_ && buffer.empty()) {
            reason = "missing host";
            return false;
          }
          std::string host;
          if (!parseHost(buffer, special_, host, reason)) return false;
          url_.host = std::move(host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') insideBrackets = true;
          if (c == ']') insideBrackets = false;
          buffer += char(c);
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
        url_.host = std::string();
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
            state = State::Path;  // the drive letter becomes the first segment
          } else if (buffer.empty()) {
            url_.host = std::string();
            state = State::PathStart;
          } else {
            std::string host;
            if (!parseHost(buffer, true, host, reason)) return false;
            if (host == "localhost") host.clear();
            url_.host = std::move(host);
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
          url_.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state = State::Fragment;
        } else if (c != -1) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;
      case State::Path:
        if (isPathEnd(c)) {
          const bool slash = c == '/' || (special_ && c == '\\');
          if (isDoubleDot(buffer)) {
            shortenPath();
            if (!slash) url_.path.emplace_back();
          } else if (isSingleDot(buffer)) {
            if (!slash) url_.path.emplace_back();
          } else {
            if (url_.scheme == "file" && url_.path.empty() && isWindowsDriveLetter(buffer)) buffer[1] = ':';
            url_.path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url_.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          appendEncoded(buffer, (unsigned char)c, EncodeSet::Path);
        }
        break;
      case State::OpaquePath:
        if (c == '?') {
          url_.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state = State::Fragment;
        } else if (c != -1) {
          appendEncoded(url_.opaque, (unsigned char)c, EncodeSet::C0Control);
        }
        break;
      case State::Query:
        if (c == -1 || c == '#') {
          const EncodeSet set = special_ ? EncodeSet::SpecialQuery : EncodeSet::Query;
          for (unsigned char b : buffer) appendEncoded(*url_.query, b, set);
          buffer.clear();
          if (c == '#') {
            url_.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          buffer += char(c);
        }
        break;
      case State::Fragment:
        if (c != -1) appendEncoded(*url_.fragment, (unsigned char)c, EncodeSet::Fragment);
        break;
    }
  }
  return true;
}

// Removes tabs and newlines and trims C0 controls and spaces at both ends.
std::string cleanInput(std::string_view url) {
  size_t begin = 0, end = url.size();
  while (begin < end && (unsigned char)url[begin] <= 0x20) ++begin;
  while (end > begin && (unsigned char)url[end - 1] <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i)
    if (url[i] != '\t' && url[i] != '\n' && url[i] != '\r') out += url[i];
  return out;
}

// ---- Serialization with spans ---------------------------------------------

// Fills components from the pieces of [start, end) between `separator`s.
void splitComponents(const std::string& text, size_t start, size_t end, char separator,
                     PartComponents& part) {
  size_t from = start;
  for (;;) {
    size_t next = text.find(separator, from);
    if (next == std::string::npos || next > end) next = end;
    const size_t size = next - from;
    if (size > 255 || part.componentCount == URLDB_MAX_COMPONENTS) {
      part.truncated = 1;
      return;
    }
    ComponentSpan& span = part.components[part.componentCount++];
    span.start = uint16_t(from);
    span.size = uint8_t(size);
    if (next == end) return;
    from = next + 1;
  }
}

TextSpan spanOf(size_t start, size_t end) { return TextSpan{uint16_t(start), uint16_t(end - start)}; }

}  // namespace

bool decomposeUrl(std::string_view url, DecomposedUrl& out, std::string* reason) {
  const char* why = nullptr;
  auto fail = [&](const char* message) {
    if (reason) *reason = message;
    return false;
  };
  if (!validUtf8(url)) return fail("not valid UTF-8");
  const std::string input = cleanInput(url);
  if (input.empty()) return fail("empty URL");
  ParsedUrl parsed;
  if (!Parser(input, parsed).run(why)) return fail(why);

  std::string& text = out.text;
  text.clear();
  text += parsed.scheme;
  text += ':';
  size_t userStart = 0, userEnd = 0, hostStart = 0, hostEnd = 0;
  if (parsed.host) {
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
    text += *parsed.host;
    hostEnd = text.size();
    if (parsed.port >= 0) {
      text += ':';
      text += std::to_string(parsed.port);
    }
  } else if (!parsed.opaquePath && parsed.path.size() > 1 && parsed.path[0].empty()) {
    text += "/.";
  }
  const size_t pathStart = text.size();
  std::vector<size_t> segmentStarts;
  if (parsed.opaquePath) {
    text += parsed.opaque;
  } else {
    segmentStarts.reserve(parsed.path.size());
    for (const std::string& segment : parsed.path) {
      text += '/';
      segmentStarts.push_back(text.size());
      text += segment;
    }
  }
  const size_t pathEnd = text.size();
  size_t queryStart = 0, queryEnd = 0, fragmentStart = 0, fragmentEnd = 0;
  if (parsed.query) {
    text += '?';
    queryStart = text.size();
    text += *parsed.query;
    queryEnd = text.size();
  }
  if (parsed.fragment) {
    text += '#';
    fragmentStart = text.size();
    text += *parsed.fragment;
    fragmentEnd = text.size();
  }
  if (text.size() > 65535) return fail("URL longer than 65535 bytes");

  UrlPartsRecord& parts = out.parts;
  std::memset(&parts, 0, sizeof parts);
  parts.username = spanOf(userStart, userEnd);
  parts.fragment = spanOf(fragmentStart, fragmentEnd);

  parts.hostname.whole = spanOf(hostStart, hostEnd);
  if (hostEnd > hostStart) {
    if (text[hostStart] == '[') {
      splitComponents(text, hostStart, hostEnd, '\0', parts.hostname);
    } else {
      // A single trailing dot names the DNS root, not one more label.
      const size_t end = (hostEnd - hostStart > 1 && text[hostEnd - 1] == '.') ? hostEnd - 1 : hostEnd;
      splitComponents(text, hostStart, end, '.', parts.hostname);
    }
  }

  parts.path.whole = spanOf(pathStart, pathEnd);
  if (parsed.opaquePath) {
    if (pathEnd > pathStart) splitComponents(text, pathStart, pathEnd, '\0', parts.path);
  } else {
    for (size_t i = 0; i < segmentStarts.size(); ++i) {
      const size_t end = i + 1 < segmentStarts.size() ? segmentStarts[i + 1] - 1 : pathEnd;
      const size_t size = end - segmentStarts[i];
      if (size > 255 || parts.path.componentCount == URLDB_MAX_COMPONENTS) {
        parts.path.truncated = 1;
        break;
      }
      ComponentSpan& span = parts.path.components[parts.path.componentCount++];
      span.start = uint16_t(segmentStarts[i]);
      span.size = uint8_t(size);
    }
  }

  parts.parameters.whole = spanOf(queryStart, queryEnd);
  if (queryEnd > queryStart) splitComponents(text, queryStart, queryEnd, '&', parts.parameters);
  return true;
}

}  // namespace urldb::client
