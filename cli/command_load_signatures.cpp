// urldb load-signatures FILE: loads a signature file as kind 0 through the
// module's file load and shows the record it published.
#include <filesystem>
#include <iostream>

#include "cli/commands.h"
#include "cli/table_records.h"
#include "hosting/module_host.h"

namespace urldb::cli {

int runLoadSignatures(const std::vector<std::string>& args) {
  std::string modulePath = defaultModulePath();
  std::string file;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--module") {
      if (i + 1 == args.size()) return usageError("load-signatures: --module needs a path");
      modulePath = args[++i];
    } else if (args[i].starts_with("--") || !file.empty()) {
      return usageError("load-signatures: unexpected argument '" + args[i] + "'");
    } else {
      file = args[i];
    }
  }
  if (file.empty()) return usageError("load-signatures: expected a FILE");
  // The module keeps the first 259 units of a longer path: it would read
  // another file.
  if (hosting::utf16Of(file).size() >= URLDB_PATH_UNITS) {
    return usageError("load-signatures: the path is longer than the module accepts (259 units)");
  }
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (!std::filesystem::exists(status)) return failure("load-signatures: '" + file + "' does not exist");
  if (!std::filesystem::is_regular_file(status)) {
    return failure("load-signatures: '" + file + "' is not a regular file");
  }

  hosting::ModuleHost host(modulePath);
  if (const uint32_t started = host.start(); started != 0) {
    return failure("load-signatures: the module did not start (result " +
                   std::to_string(started) + ")");
  }
  const uint32_t loaded = host.loadFile(URLDB_KIND_SIGNATURES, file);
  if (loaded != 0) {
    host.stop();
    return failure("load-signatures: '" + file +
                   "' is not a valid signature table (empty, cut short or malformed; result " +
                   std::to_string(loaded) + ")");
  }
  ViewDescriptor d{};
  d.descriptorVersion = 3;
  host.acquire(URLDB_KIND_SIGNATURES, &d);
  std::cout << "file            " << file << "\n";
  std::cout << "descriptor      formatVersion " << d.formatVersion << " dataVersion "
            << d.dataVersion << "\n";
  printSignatureRecord(std::cout, *static_cast<const SignatureTableRecord*>(d.dataPointer));
  host.release(&d);
  host.unload(URLDB_KIND_SIGNATURES);
  host.stop();
  return 0;
}

}  // namespace urldb::cli
