// urldb write: the rule trees written back as node records, into a file.
//
//   urldb write --out FILE [--root N] [--container FILE] [--module PATH]
//
// The file holds the records of every root in order (or of root N), as the
// module's own write produces them: the bytes a section 7 carries after
// its rootCount. FILE is replaced whole or left as it was.
#include <iostream>
#include <optional>

#include "cli/commands.h"
#include "cli/database_options.h"
#include "cli/printable.h"
#include "cli/rule_database_session.h"
#include "client/rule_tree_output.h"
#include "files/file_replacing.h"

namespace urldb::cli {

namespace {

int runWrite(const Arguments& args) {
  const std::string outPath = *args.value("--out");
  std::optional<uint64_t> root;
  if (const int code = readRootOption(args, root); code >= 0) return code;

  RuleDatabaseSession session(args);
  if (const std::string error = session.open(); !error.empty()) return args.failure(error);
  const RuleDatabase& db = session.database();
  if (const std::string error = missingRoot(root, db.rootCount); !error.empty()) return args.failure(error);
  ByteWriter writer{};
  const int32_t result = client::writeRoots(db, writer, root ? std::optional<uint32_t>(uint32_t(*root)) : std::nullopt);
  const std::vector<uint8_t> bytes = client::writtenBytes(writer);
  client::freeWriter(writer, session.hostService());
  if (result != 0) return args.failure("the module could not write the rule trees (result " + std::to_string(result) + ")");
  std::string error;
  if (!files::replaceFile(outPath, bytes, error)) return args.failure(error);
  std::cout << "wrote " << bytes.size() << " bytes of " << (root ? 1 : db.rootCount)
            << (root || db.rootCount == 1 ? " root" : " roots") << " to " << printable(outPath) << "\n";
  return 0;
}

}  // namespace

const Command& writeCommand() {
  static const Command command{
      "write",
      "write the rule trees back as node records",
      withDatabaseOptions({
          {"--out", Option::value, "FILE", "the file to write", true},
          {"--root", Option::value, "N", "only root N (0 to 254)"},
      }),
      "",
      0,
      runWrite,
      "The file holds the records of every root in order (or of root N), as the module's own write\n"
      "produces them: the bytes a section 7 carries after its rootCount.\n",
  };
  return command;
}

}  // namespace urldb::cli
