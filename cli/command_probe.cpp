// urldb probe HEX...: tests digests against the database's Bloom filter
// pair (kind 1) and grouped filter bank (kind 2).
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/database_options.h"
#include "cli/printable.h"
#include "client/filter_probes.h"
#include "hosting/module_host.h"
#include "text/ascii.h"

namespace urldb::cli {

namespace {
// The bytes of an even-length hexadecimal text, or nothing.
std::optional<std::vector<uint8_t>> bytesOfHex(const std::string& text) {
  // Refusing odd lengths here keeps text[i + 1] in range in the loop below. An empty word is
  // refused too, so it ends as a usage error instead of being probed as a digest of no bytes.
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = urldb::text::hexValue(text[i]), lo = urldb::text::hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Two digits make one byte, the high half first: "7f" gives hi 7 and lo 15, so 7 << 4 | 15 is
    // 127.
    bytes.push_back(uint8_t(hi << 4 | lo));
  }
  return bytes;
}

// Puts one filter's answer into the word printed for it.
const char* answer(bool present) { return present ? "present" : "absent"; }

// Parses, loads, probes and unloads in that order; the texts are kept beside the digests so that
// each output line can repeat the word as it was typed.
int runProbe(const Arguments& args) {
  const std::vector<std::string>& texts = args.positional();
  std::vector<std::vector<uint8_t>> digests;
  // Every word is parsed before the module starts, so one bad digest ends the command with nothing
  // loaded and no partial output.
  for (const std::string& text : texts) {
    auto bytes = bytesOfHex(text);
    if (!bytes) return args.usageError(inQuotes(text) + " is not a hexadecimal digest");
    digests.push_back(std::move(*bytes));
  }
  if (digests.empty()) return args.usageError("no digest given");

  const auto owned = openModuleHost(args);
  hosting::ModuleHost& host = *owned;
  if (const uint32_t r = host.start(); r != 0) {
    return failure("probe: the module did not start (result " + std::to_string(r) + ")");
  }
  ViewDescriptor pair{}, bank{};
  pair.descriptorVersion = bank.descriptorVersion = 3;
  // The result in the message is that of load alone; a 0 there means the load succeeded and
  // acquire did not.
  if (const uint32_t r = host.load(URLDB_KIND_BLOOM_PAIR); r != 0 || host.acquire(URLDB_KIND_BLOOM_PAIR, &pair) != 0) {
    return failure("probe: the Bloom filter pair (kind 1) did not load (result " + std::to_string(r) + ")");
  }
  if (const uint32_t r = host.load(URLDB_KIND_GROUP_FILTER); r != 0 || host.acquire(URLDB_KIND_GROUP_FILTER, &bank) != 0) {
    return failure("probe: the grouped filter bank (kind 2) did not load (result " + std::to_string(r) + ")");
  }
  // Both records are read in place through the acquired views, so the views must stay acquired
  // until the last digest is answered.
  const auto& pairRecord = *static_cast<const BloomPairRecord*>(pair.dataPointer);
  const auto& bankRecord = *static_cast<const GroupFilterRecord*>(bank.dataPointer);

  for (size_t i = 0; i < digests.size(); ++i) {
    // The index fits both lists, since each text either added exactly one digest or ended the
    // command.
    const auto& d = digests[i];
    const client::PairAnswer inPair = client::probePair(pairRecord, d);
    std::cout << texts[i] << "  first filter: " << answer(inPair.first)
              << "  second filter: " << answer(inPair.second) << "  groups:";
    // Bit g of the mask stands for group g: a mask of 5 (binary 101) lists groups 0 and 2, joined
    // by a comma.
    const uint32_t groups = client::groupsOf(bankRecord, d);
    if (groups == 0) std::cout << " none";
    const char* separator = " ";
    for (uint32_t g = 0; g < 8; ++g) {
      if ((groups & (1u << g)) == 0) continue;
      std::cout << separator << g << " (tag " << unsigned(bankRecord.groupTags[g]) << ")";
      separator = ", ";
    }
    std::cout << "\n";
  }
  // The views are given back before their kinds are unloaded, and the host stops last, the reverse
  // of how they were set up.
  host.release(&pair);
  host.release(&bank);
  host.unload(URLDB_KIND_BLOOM_PAIR);
  host.unload(URLDB_KIND_GROUP_FILTER);
  host.stop();
  return 0;
}

}  // namespace

const Command& probeCommand() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const Command command{
      "probe",
      "test digests against the Bloom filter pair and the grouped bank",
      withDatabaseOptions({}),
      "HEX...",
      kAnyNumber,
      runProbe,
      "Each HEX is a digest as an even number of hexadecimal digits. One line per digest: the answer\n"
      "of each filter of the pair (kind 1), and the groups of the grouped bank (kind 2) that hold it.\n"
      "An absent digest is an answer, not a failure: the exit code is 0.\n",
  };
  return command;
}

}  // namespace urldb::cli
