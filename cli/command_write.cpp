// urldb write: the rule trees written back as node records, into a file.
//
//   urldb write --out FILE [--root N] [--module PATH] [--container FILE]
//
// The file holds the records of every root in order (or of root N), as the
// module's own write produces them: the bytes a section 7 carries after
// its rootCount.
#include <fstream>
#include <iostream>
#include <optional>

#include "cli/commands.h"
#include "cli/rule_database_session.h"
#include "client/rule_tree_output.h"

namespace urldb::cli {

int runWrite(const std::vector<std::string>& args) {
  std::string modulePath = defaultModulePath(), containerPath, outPath;
  std::optional<uint64_t> root;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    uint64_t v = 0;
    if (a == "--out" && hasValue) {
      outPath = args[++i];
    } else if (a == "--module" && hasValue) {
      modulePath = args[++i];
    } else if (a == "--container" && hasValue) {
      containerPath = args[++i];
    } else if (a == "--root" && hasValue) {
      if (!parseCount(args[++i], 254, v)) return usageError("write: --root takes a root number 0 to 254, not '" + args[i] + "'");
      root = v;
    } else {
      return usageError("write: unexpected argument '" + a + "'");
    }
  }
  if (outPath.empty()) return usageError("write: --out FILE is required");

  RuleDatabaseSession session(modulePath);
  if (const std::string error = session.open(containerPath); !error.empty()) return failure("write: " + error);
  const RuleDatabase& db = session.database();
  if (root && *root >= db.rootCount)
    return failure("write: there is no root " + std::to_string(*root) + " (the database has " +
                   std::to_string(db.rootCount) + ")");
  ByteWriter writer{};
  const int32_t result = client::writeRoots(db, writer, root ? std::optional<uint32_t>(uint32_t(*root)) : std::nullopt);
  const std::vector<uint8_t> bytes = client::writtenBytes(writer);
  client::freeWriter(writer, session.hostService());
  if (result != 0) return failure("write: the module could not write the rule trees (result " + std::to_string(result) + ")");
  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  if (!out) return failure("write: cannot write '" + outPath + "'");
  std::cout << "wrote " << bytes.size() << " bytes of " << (root ? 1 : db.rootCount)
            << (root || db.rootCount == 1 ? " root" : " roots") << " to " << outPath << "\n";
  return 0;
}

}  // namespace urldb::cli
