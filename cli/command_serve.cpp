// urldb serve --squid: answers Squid's external ACL lookups from a rule
// database that can be replaced while it serves.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "cli/commands.h"
#include "cli/database_options.h"
#include "cli/live_rules.h"
#include "cli/match_report.h"
#include "cli/options.h"
#include "cli/printable.h"
#include "cli/squid_helper.h"
#include "rules/rule_map.h"

namespace urldb::cli {

namespace {

// The id map a snapshot carries: --map FILE, else CONTAINER.map when the
// container has one, else none (answers then name rule ids).
struct MapChoice {
  std::optional<std::string> path;  // --map, which must load
};

// Returns an empty string on success and the error text otherwise. Having no map counts as
// success: extra is then left as it came, and nameOf falls back to rule ids. A path given with
// --map skips the existence test, so a missing file is an error there, while a missing default map
// is passed over.
std::string loadMap(const MapChoice& choice, const std::string& containerPath, std::shared_ptr<const void>& extra) {
  std::string path;
  if (choice.path) {
    path = *choice.path;
  } else {
    // Without a container file there is no path to derive the map's from.
    if (containerPath.empty()) return {};
    path = rules::ruleMapPathFor(containerPath);
    // The overload with an error code does not throw on a file system error; it returns false,
    // which is handled like a map that is not there.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return {};
  }
  std::string error;
  auto map = rules::readRuleMapFile(path, error);
  if (!map) return error;  // it names the file
  // The map is stored behind a pointer to void and nameOf casts it back without a check, so the
  // type here and the one in nameOf must change together. The shared pointer still destroys it as
  // a RuleMap.
  extra = std::make_shared<const rules::RuleMap>(std::move(*map));
  return {};
}

void nameOf(const LiveRules::Snapshot& snapshot, uint32_t ruleId, std::string& out) {
  // The map is taken from the snapshot passed in, so the names belong to the same load as the
  // rules that hit.
  if (const auto* map = static_cast<const rules::RuleMap*>(snapshot.extra().get())) {
    if (const rules::RuleMapEntry* entry = map->find(ruleId)) {
      out += entry->source;
      out += ':';
      appendNumber(out, entry->line);
      out += ": ";
      out += entry->text;
      return;
    }
  }
  out += "rule ";
  appendNumber(out, ruleId);
}

int runServe(const Arguments& args) {
  squid::HelperOptions options;
  if (const auto t = args.value("--threads")) {
    const auto n = decimalIn(*t, 1, 256);
    if (!n) return args.usageError("--threads wants a number from 1 to 256, not '" + *t + "'");
    options.threads = unsigned(*n);
  } else {
    // hardware_concurrency may return 0 when the count is unknown, and the outer max turns that
    // into 1; 4 cores give 4 threads and 16 give 8.
    options.threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  }
  if (const auto w = args.value("--watch")) {
    const auto n = decimalIn(*w, 0, 3600 * 1000);
    // The upper bound is one hour, 3600000 ms. Zero is accepted as a value of its own, and without
    // --watch the default in HelperOptions stands.
    if (!n) return args.usageError("--watch wants milliseconds from 0 to 3600000, not '" + *w + "'");
    options.watchMilliseconds = unsigned(*n);
  }
  options.stats = args.has("--stats");
  // Declared before rules because the callback below holds it by reference: locals are destroyed
  // in reverse order, so it outlives rules and any call that rules makes to the callback.
  const MapChoice maps{args.value("--map")};
  // Before the module starts, so that no thread of its takes SIGHUP or SIGUSR1.
  squid::blockControlSignals();
  LiveRules rules(modulePathOf(args), containerFileOf(args),
                  [&maps](const std::string& container, std::shared_ptr<const void>& extra) {
                    return loadMap(maps, container, extra);
                  });
#if defined(_WIN32)
  // The protocol is bytes and line feeds: no CR LF, no end of input at ^Z.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
#endif
  // Descriptor 0 is standard input and stays in use unless --input replaces it; answers go to
  // descriptor 1 in both cases.
  int in = 0;
  if (const auto path = args.value("--input")) {
    std::error_code ec;
    if (std::filesystem::is_directory(*path, ec))  // opens on Linux; only its read would fail
      return args.failure(inQuotes(*path) + " is a directory, not a file of requests");
#if defined(_WIN32)
    in = ::_open(path->c_str(), _O_RDONLY | _O_BINARY);
#else
    in = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (in < 0) return args.failure("cannot open " + inQuotes(*path));
  }
  // The first load happens before any request is read, so a container or map that fails at startup
  // ends the command with an error instead of answering lookups without rules.
  if (std::string failed = rules.open(); !failed.empty()) return args.failure(failed);
  // Kept in a local so that it lives for the whole of the serveSquid call below.
  const squid::RuleNamer namer = nameOf;
  return squid::serveSquid(rules, namer, options, in, 1);
}

}  // namespace

const Command& serveCommand() {
  // The fourth argument, 0, allows no positional words: requests come from the input, not from the
  // command line.
  static const Command command{
      "serve",
      "answer a proxy's access-control lookups (Squid's external ACL helper protocol)",
      withDatabaseOptions({
          {"--squid", Option::flag, nullptr, "speak Squid's external ACL helper protocol on standard input and output", true},
          {"--map", Option::value, "FILE", "name rules in answers from this id map (default: CONTAINER.map when present)"},
          {"--threads", Option::value, "N", "look up on N threads (default: the cores, at most 8)"},
          {"--watch", Option::value, "MS", "check the container file for a change every MS milliseconds (default 1000; 0: never)"},
          {"--input", Option::value, "FILE", "read the requests from FILE instead of standard input"},
          {"--stats", Option::flag, nullptr, "print lookups, hits and latency on standard error on SIGUSR1 and at the end"},
      }),
      "",
      0,
      runServe,
      "Reads one request a line (with concurrency, the channel ID first, then the URL) and answers\n"
      "OK when a blocking rule hits and no exception does, ERR otherwise, BH with a message for a\n"
      "line it cannot look up. SIGHUP, or a change of the container file, loads the container again\n"
      "while lookups go on; a container that fails to load leaves the previous one serving. With\n"
      "--stats, SIGUSR1 prints a statistics line on standard error. See docs/squid.md.\n",
  };
  return command;
}

}  // namespace urldb::cli
