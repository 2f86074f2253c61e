/*
 * Turns one condition of a rule into the key a tree entry is matched by: a byte for flags and
 * counts, a CRC-64 with a length and a lowercase mark for text. Literal text is first brought to
 * the form it has inside a canonical URL, so hosts go through the URL decomposer and other parts
 * through percent-escaping, and the hash is taken last. Failures travel back as a message in the
 * caller's error string.
 */
#include "rules/condition_keys.h"

#include <cstring>

#include "client/url_decomposer.h"
#include "hashing/crc64.h"
#include "rules/condition_text.h"
#include "text/ascii.h"
#include "urldb/abi.h"

namespace urldb::rules {

namespace {

// Plain lowercase ASCII names that the decomposer leaves as they are: no
// IDNA (no non-ASCII byte, no xn-- label), no IPv4 reading (the last label
// is not a number), no empty label but a final one.
bool alreadyCanonicalHost(const std::string& t) {
  // False here does not mean a bad host, just one that canonicalHost must pass to the decomposer.
  if (t.empty() || t.front() == '.') return false;
  size_t labelStart = 0;
  // Runs one step past the end so that the last label is checked too; there an empty label is a
  // final dot, as in "a.com.", and is accepted.
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i < t.size() && t[i] != '.') {
      const char c = t[i];
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
      continue;
    }
    const std::string_view label(t.data() + labelStart, i - labelStart);
    if (label.empty() && i < t.size()) return false;
    if (label.size() >= 4 && label.substr(0, 4) == "xn--") return false;
    labelStart = i + 1;
  }
  // The last non-empty label must hold a letter other than a hex digit
  // run after 0x, or anything that makes it no number.
  std::string_view last(t);
  if (last.back() == '.') last.remove_suffix(1);
  const size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) last.remove_prefix(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && c >= '0' && c <= '9';
  if (digits) return false;
  if (last.size() >= 2 && last[0] == '0' && last[1] == 'x') return false;
  return true;
}

// Separators plus one, so empty text counts as 1 and a trailing separator adds a piece: "a/b/"
// gives 3.
size_t countPieces(const std::string& text, char separator) {
  size_t n = 1;
  for (char c : text) n += c == separator ? 1 : 0;
  return n;
}

// 0 means the part has no separator, which turns off the piece count check in conditionKey.
char separatorOf(uint8_t part) {
  switch (part) {
    case URLDB_PART_HOSTNAME: return '.';
    case URLDB_PART_PATH: return '/';
    case URLDB_PART_PARAMETERS: return '&';
    default: return 0;
  }
}

// The WHATWG URL standard's percent-encode sets, by part, for the bytes
// above the C0 controls and below 0x7F (those two ranges are always escaped).
bool escapedIn(uint8_t part, unsigned char c) {
  // This test must stay first: strchr also finds the terminating zero, so a zero byte would
  // otherwise match each set.
  if (c < 0x20 || c >= 0x7F) return true;
  auto in = [c](const char* set) { return std::strchr(set, c) != nullptr; };
  switch (part) {
    case URLDB_PART_USERNAME: return in(" \"#<>?`{}/:;=@[\\]^|");
    case URLDB_PART_PATH: return in(" \"#<>?`{}");
    case URLDB_PART_PARAMETERS: return in(" \"#<>'");
    case URLDB_PART_FRAGMENT: return in(" \"<>`");
    default: return false;
  }
}

}  // namespace

std::string escapeForPart(uint8_t part, const std::string& text) {
  if (part != URLDB_PART_USERNAME && part != URLDB_PART_PATH && part != URLDB_PART_PARAMETERS &&
      part != URLDB_PART_FRAGMENT) {
    return text;
  }
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // '%' is in none of the sets, so escapes already written stay as they are: "a b%20" becomes
    // "a%20b%20".
    if (escapedIn(part, c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// On false, error holds the reason, and host may already have been overwritten.
bool canonicalHost(const std::string& text, std::string& host, std::string& error) {
  if (alreadyCanonicalHost(text)) {
    host = text;
    return true;
  }
  if (text.empty()) {
    error = "a host is never empty (to test for a URL without a host, write 'host is absent')";
    return false;
  }
  // A leading '[' is let through because a bracketed IPv6 address holds colons.
  if (text.find_first_of("/?#@:\\ ") != std::string::npos && text.front() != '[') {
    error = "this is no host name: it holds one of / ? # @ : \\ or a space";
    return false;
  }
  client::DecomposedUrl d;
  std::string reason;
  if (!client::decomposeUrl("http://" + text + "/", d, &reason)) {
    error = "this is no host name (" + reason + ")";
    return false;
  }
  host = std::string(client::spanText(d, d.parts.hostname.whole));
  // Rebuilding the URL from the host alone shows whether the text held more than a host: "[::1]/x"
  // passes the character check above, but its path makes the two differ.
  if (d.text != "http://" + host + "/") {
    error = "this is no host name alone";
    return false;
  }
  return true;
}

// The key is complete only if error was not set; error is not cleared here, so pass it in empty.
ConditionKey conditionKey(const Condition& c, std::string& error) {
  ConditionKey k;
  const KeySpec& key = c.key;
  switch (key.kind) {
    case KeySpec::flag:
      k.keyByte = key.present ? 1 : 0;
      return k;
    case KeySpec::count:
      k.keyByte = uint8_t(key.value);
      return k;
    case KeySpec::hash:
      k.hash = key.value;
      k.lowercased = key.lowercased;
      // The length counts pieces for a run of components, but bytes for a window of one component.
      if (c.type == URLDB_NODE_HAS_HASH_ON_POSITION) k.length = c.length;
      else if (c.type != URLDB_NODE_IS_HASH) k.length = uint8_t(key.byteLength);
      return k;
    case KeySpec::literal:
      break;
  }
  const bool host = c.part == URLDB_PART_HOSTNAME;
  // Escaping comes before the size checks, so the 255-byte limits apply to the escaped text: 100
  // spaces in a path count as 300 bytes.
  std::string text = host ? key.text : escapeForPart(c.part, key.text);
  if (c.type == URLDB_NODE_IS_HASH || c.type == URLDB_NODE_HAS_HASH_ON_POSITION) {
    if (host) {
      std::string canonical;
      if (!canonicalHost(text, canonical, error)) return k;
      text = std::move(canonical);
    }
    if (c.type == URLDB_NODE_HAS_HASH_ON_POSITION) {
      k.length = c.length;
      if (text.empty()) {
        error = "an empty run of " + unitText(c.part, true) + " never matches";
        return k;
      }
      if (text.size() > 255) {
        error = "a run of " + unitText(c.part, true) + " is matched over its first 255 bytes at most, and this text has " +
                std::to_string(text.size());
        return k;
      }
      const char sep = separatorOf(c.part);
      // "example.com" has 2 labels, so a condition naming 3 is refused here.
      if (sep != 0 && countPieces(text, sep) != c.length) {
        error = "the text holds " + std::to_string(countPieces(text, sep)) + " " + unitText(c.part, true) +
                ", not the " + std::to_string(c.length) + " the condition names";
        return k;
      }
    }
  } else {
    // Windows of one component.
    if (host) {
      // A window may be a mere fragment of a label, which canonicalHost could not judge, so it is
      // just lowercased byte by byte.
      for (char& ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
          error = "a window of a host label is matched in the label's ASCII (xn--) form: write that form";
          return k;
        }
        ch = urldb::text::lowerAscii(ch);
      }
    }
    // Keeps the cast to uint8_t below from wrapping; empty text passes, with length 0.
    if (text.size() > 255) {
      error = "a " + unitText(c.part, false) +
              " holds at most 255 bytes, and this text has " + std::to_string(text.size());
      return k;
    }
    k.length = uint8_t(text.size());
  }
  // Hash and lowercase mark must come from the same ignoreCase, since together they form the key.
  k.hash = crc64(text.data(), text.size(), key.ignoreCase);
  k.lowercased = key.ignoreCase ? 1 : 0;
  return k;
}

}  // namespace urldb::rules
