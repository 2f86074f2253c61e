// The line protocol Squid speaks with an external ACL helper.
//
// Squid sends one request a line: with concurrency, a channel ID (a decimal
// number Squid echoes back to pair answers with requests), then the FORMAT
// values separated by spaces, each URL-escaped by Squid. The helper answers
// each request with one line: the channel ID when the request had one, then
// OK (the ACL matched), ERR (it did not) or BH (the helper could not decide),
// then key=value pairs. Values are written in double quotes with `"` and `\`
// escaped by a backslash, as Squid reads them.
#pragma once

#include <string>
#include <string_view>

namespace urldb::cli::squid {

// What a request line says. `error` is set when the line cannot be looked
// up; the answer is then BH with that error as its message.
struct Request {
  std::string_view channel;  // as sent, empty when the line starts with none
  std::string_view url;      // the first FORMAT value
  std::string_view error;
};

// The channel ID a line starts with: a first token of 1 to 20 digits
// followed by a space, a tab or the end of the line (a trailing carriage
// return ignored). Empty when the line has none. Points into `line`.
std::string_view channelOf(std::string_view line);

// Reads one line (without its line feed; a trailing carriage return is
// ignored): the channel ID as channelOf finds it, then the URL, the next
// token; any further values (Squid appends %DATA, "-" when the ACL has no
// arguments) are ignored. The channel and the URL point into `line`.
Request parseRequest(std::string_view line);

// A CONNECT request's target as Squid's %URI gives it, "host:port"
// (or "[v6 address]:port"), as the URL looked up for it: "https://host/"
// for port 443, "https://host:port/" for another. False, and `url` left
// alone, when `value` is not of that form (a URL with a scheme is not).
// Only rules on the host can hit such a URL: a tunnel shows no path.
bool connectTargetUrl(std::string_view value, std::string& url);

enum class Result { ok, err, bh };

// Appends one answer line, line feed included, to `out`. An empty `channel`,
// `tag` or `message` is left out.
void appendAnswer(std::string& out, std::string_view channel, Result result, std::string_view tag,
                  std::string_view message);

// Appends `value` in double quotes as Squid reads a keyword value: `"` and
// `\` escaped, bytes outside printable ASCII written as \xNN (shown by Squid
// as xNN text, never as raw bytes), and the whole cut to `limit` bytes of
// input.
void appendQuoted(std::string& out, std::string_view value, size_t limit = 512);

}  // namespace urldb::cli::squid
