// `urldb serve --squid`: a Squid external ACL helper over a live rule
// database.
//
// The reader thread splits standard input into lines. The few lines of a
// read that finds nothing else unanswered (what a proxy sends while the
// helper keeps up) are answered on the reader thread at once; the lines of
// larger reads go to workers chosen by channel ID, so answers on one
// channel keep their order while channels are answered on several threads
// at once; lines without a channel ID all go to one worker and are answered
// in input order. The answers of one batch leave in one write. A control thread turns SIGHUP and a change of the container
// file into a reload, and SIGUSR1 into a statistics line on standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/live_rules.h"

namespace urldb::cli::squid {

struct HelperOptions {
  unsigned threads = 4;
  // How often the container file is checked for a change; 0: never.
  unsigned watchMilliseconds = 1000;
  // Lines longer than this are answered BH without being looked up.
  size_t maxLineBytes = 1 << 20;
  // SIGUSR1 prints a statistics line on standard error, and so does the end
  // of input; without it SIGUSR1 is ignored.
  bool stats = false;
};

// Leaves SIGHUP and SIGUSR1 to the helper's control thread: blocks them in
// the calling thread and every thread it starts afterwards. Call it before
// any other thread starts, so that no thread takes either signal with its
// default action (which ends the process).
void blockControlSignals();

// Names a rule in an answer's message, appending the name to `out`: the
// map's source line when there is one, else the id.
using RuleNamer = std::function<void(const LiveRules::Snapshot&, uint32_t ruleId, std::string& out)>;

// Answers requests from file descriptor `in` on `out` until end of input;
// returns the exit code (0, or 1 when the input could not be read). Blocks
// the control signals itself when the caller has not.
int serveSquid(LiveRules& rules, const RuleNamer& namer, const HelperOptions& options, int in, int out);

}  // namespace urldb::cli::squid
