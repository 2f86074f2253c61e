// urldb roundtrip: reads section 7, writes all roots, loads the output back
// (behind the section's own header and tables) and writes again, until a
// write reproduces its input.
//
//   urldb roundtrip [--container FILE] [--module PATH]
//
// Reports the sizes, the node and entry counts, how many nodes list their
// entries in another order than the section, and the number of rounds (a
// round is one load and write; the section itself counts as the input of
// round 1). Exit code 1 when the output has not settled after 10 rounds.
#include <iostream>
#include <vector>

#include "cli/commands.h"
#include "cli/database_options.h"
#include "cli/rule_database_session.h"
#include "client/rule_tree_output.h"
#include "dbtools/rule_record_reader.h"

namespace urldb::cli {

namespace {

constexpr int kMaxRounds = 10;

// Decodes rootCount records from offset; false when one is malformed.
bool decodeRoots(std::span<const uint8_t> bytes, size_t offset, uint32_t count,
                 std::vector<dbtools::NodeRecord>& roots, size_t& end) {
  end = offset;
  for (uint32_t i = 0; i < count; ++i) {
    auto n = dbtools::decodeNodeRecord(bytes, end);
    if (!n) return false;
    roots.push_back(std::move(*n));
  }
  return true;
}

int runRoundtrip(const Arguments& args) {
  RuleDatabaseSession session(args);
  if (const std::string error = session.open(); !error.empty()) return failure("roundtrip: " + error);
  const std::vector<uint8_t> section(session.section().begin(), session.section().end());
  const auto layout = dbtools::ruleSectionLayout(section);
  if (!layout) return failure("roundtrip: section 7 has no readable header and tables");
  std::vector<dbtools::NodeRecord> stored;
  size_t storedEnd = 0;
  if (!decodeRoots(section, layout->rootsOffset, layout->rootCount, stored, storedEnd))
    return failure("roundtrip: a root record of section 7 cannot be read");
  dbtools::TreeCounts counts;
  for (const auto& r : stored) {
    const auto c = dbtools::countTree(r);
    counts.nodes += c.nodes;
    counts.entries += c.entries;
  }
  std::cout << "section 7     " << section.size() << " bytes, root records "
            << storedEnd - layout->rootsOffset << " bytes, " << unsigned(layout->rootCount)
            << " roots, " << counts.nodes << " nodes, " << counts.entries << " entries\n";

  std::vector<uint8_t> input(section.begin() + long(layout->rootsOffset), section.begin() + long(storedEnd));
  std::vector<std::vector<uint8_t>> sections;  // kept alive while the host serves them
  sections.reserve(kMaxRounds);
  for (int round = 1; round <= kMaxRounds; ++round) {
    ByteWriter writer{};
    const int32_t result = client::writeRoots(session.database(), writer);
    std::vector<uint8_t> output = client::writtenBytes(writer);
    client::freeWriter(writer, session.hostService());
    if (result != 0) return failure("roundtrip: the module could not write round " + std::to_string(round));
    std::cout << "round " << round << "       wrote " << output.size() << " bytes";
    if (round == 1) {
      std::vector<dbtools::NodeRecord> written;
      size_t end = 0;
      if (!decodeRoots(output, 0, layout->rootCount, written, end) || end != output.size())
        return failure("roundtrip: the written records cannot be read back");
      uint64_t reordered = 0;
      for (size_t i = 0; i < stored.size(); ++i) reordered += dbtools::countReorderedNodes(stored[i], written[i]);
      std::cout << ", " << reordered << " nodes list their entries in another order than the section";
    }
    const bool same = output == input;
    std::cout << (same ? ", same as its input\n" : ", differs from its input\n");
    if (same) {
      std::cout << "rounds        " << round << "\n";
      return 0;
    }
    std::vector<uint8_t> next(section.begin(), section.begin() + long(layout->rootsOffset));
    next.insert(next.end(), output.begin(), output.end());
    sections.push_back(std::move(next));
    if (const std::string error = session.reload(sections.back()); !error.empty())
      return failure("roundtrip: round " + std::to_string(round) + " output: " + error);
    input = std::move(output);
  }
  return failure("roundtrip: the output still changes after " + std::to_string(kMaxRounds) + " rounds");
}

}  // namespace

const Command& roundtripCommand() {
  static const Command command{
      "roundtrip",
      "write the rule trees, read them back, repeat until the output settles",
      withDatabaseOptions({}),
      "",
      0,
      runRoundtrip,
      "Reports the sizes, the node and entry counts, how many nodes list their entries in another\n"
      "order than the section, and the number of rounds. Exit code 1 when the output has not settled\n"
      "after 10 rounds.\n",
  };
  return command;
}

}  // namespace urldb::cli
