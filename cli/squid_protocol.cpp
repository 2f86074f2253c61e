/*
 * Splits a request line into views of its channel and URL, and builds the answer line that goes
 * back. Parsing copies no text, so the line must outlive the Request made from it. Answers are
 * appended to the caller's string, which lets a batch gather in one buffer.
 */
#include "cli/squid_protocol.h"

namespace urldb::cli::squid {

namespace {

// The next space-separated token of `rest`, which moves past it.
std::string_view nextToken(std::string_view& rest) {
  size_t begin = 0;
  while (begin < rest.size() && (rest[begin] == ' ' || rest[begin] == '\t')) ++begin;
  size_t end = begin;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
  const std::string_view token = rest.substr(begin, end - begin);
  // The separator after the token stays in rest, and the next call skips it.
  rest.remove_prefix(end);
  return token;
}

}  // namespace

std::string_view channelOf(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  // Twenty digits hold the largest 64-bit number, 18446744073709551615; a longer run is left to be
  // read as the URL.
  if (digits == 0 || digits > 20) return {};
  if (digits < line.size() && line[digits] != ' ' && line[digits] != '\t') return {};
  return line.substr(0, digits);
}

Request parseRequest(std::string_view line) {
  Request request;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view rest = line;
  if (const std::string_view channel = channelOf(line); !channel.empty()) {
    request.channel = channel;
    rest.remove_prefix(channel.size());
  }
  const std::string_view url = nextToken(rest);
  if (url.empty()) {
    request.error = request.channel.empty() ? "empty request" : "no URL after the channel ID";
    return request;
  }
  request.url = url;
  return request;
}

bool connectTargetUrl(std::string_view value, std::string& url) {
  // The last colon is the one before the port, so "[::1]:8443" splits into "[::1]" and "8443".
  const size_t colon = value.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view host = value.substr(0, colon);
  const std::string_view port = value.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (const char c : port)
    if (c < '0' || c > '9') return false;
  const bool bracketed = host.front() == '[' && host.back() == ']' && host.size() > 2;
  if (!bracketed && host.find_first_of(":[]") != std::string_view::npos) return false;
  if (host.find_first_of("/?#@") != std::string_view::npos) return false;
  url.assign("https://").append(host);
  if (port != "443") url.append(":").append(port);
  url += '/';
  return true;
}

void appendQuoted(std::string& out, std::string_view value, size_t limit) {
  static const char kHex[] = "0123456789abcdef";
  const bool cut = value.size() > limit;
  // The limit counts input bytes before escaping, so the quoted text can come out longer than
  // limit.
  if (cut) value = value.substr(0, limit);
  out += '"';
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7f) {
      // Two backslashes go out, since a single one would be read as an escape: a line feed becomes
      // \\x0a and cannot end the answer early.
      out += "\\\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  if (cut) out += "...";
  out += '"';
}

void appendAnswer(std::string& out, std::string_view channel, Result result, std::string_view tag,
                  std::string_view message) {
  if (!channel.empty()) {
    out += channel;
    out += ' ';
  }
  out += result == Result::ok ? "OK" : result == Result::err ? "ERR" : "BH";
  if (!tag.empty()) {
    out += " tag=";
    appendQuoted(out, tag, 64);
  }
  if (!message.empty()) {
    out += " message=";
    appendQuoted(out, message);
  }
  out += '\n';
}

}  // namespace urldb::cli::squid
