// urldb load-signatures FILE: loads a signature file as kind 0 through the
// module's file load and shows the record it published.
#include <iostream>

#include "cli/commands.h"
#include "cli/database_options.h"
#include "cli/printable.h"
#include "cli/signature_file.h"
#include "cli/table_records.h"
#include "hosting/module_host.h"

namespace urldb::cli {

namespace {

// Checks the path, starts the module, loads the file as kind 0, prints the record and then undoes
// each step in reverse: release, unload, stop.
int runLoadSignatures(const Arguments& args) {
  if (args.positional().empty() || args.positional()[0].empty()) return args.usageError("expected a FILE");
  const std::string& file = args.positional()[0];
  if (signaturePathTooLong(file)) return args.usageError("the path is longer than the module accepts (259 units)");
  // Problems with the file itself are reported before the module is started, so what fails at the
  // load below is left to the module's judgement of the contents.
  if (const std::string problem = signatureFileProblem(file); !problem.empty())
    return failure("load-signatures: " + problem);

  // The host is made directly from the module path, as this command offers no --container: the
  // table comes from FILE.
  hosting::ModuleHost host(modulePathOf(args), hosting::HostMode::production);
  if (const uint32_t started = host.start(); started != 0) {
    return failure("load-signatures: the module did not start (result " +
                   std::to_string(started) + ")");
  }
  const uint32_t loaded = host.loadFile(URLDB_KIND_SIGNATURES, file);
  if (loaded != 0) {
    // Nothing was loaded, so there is nothing to release or unload and the stop is enough.
    host.stop();
    return failure("load-signatures: " + inQuotes(file) +
                   " is not a valid signature table (empty, cut short or malformed; result " +
                   std::to_string(loaded) + ")");
  }
  ViewDescriptor d{};
  // The version is set before the acquire, which receives the descriptor with it.
  d.descriptorVersion = 3;
  host.acquire(URLDB_KIND_SIGNATURES, &d);
  std::cout << "file            " << printable(file) << "\n";
  std::cout << "descriptor      formatVersion " << d.formatVersion << " dataVersion "
            << d.dataVersion << "\n";
  // The record is reached through the descriptor's pointer, so it is printed while the descriptor
  // is still held; the release and unload have to stay below.
  printSignatureRecord(std::cout, *static_cast<const SignatureTableRecord*>(d.dataPointer));
  host.release(&d);
  host.unload(URLDB_KIND_SIGNATURES);
  host.stop();
  return 0;
}

}  // namespace

const Command& loadSignaturesCommand() {
  static const Command command{
      "load-signatures",
      "load a signature file as kind 0, show its record",
      {kModuleOption},
      "FILE",
      1,
      runLoadSignatures,
      "Loads FILE through the module's own file load (kind 0) and prints the descriptor and the\n"
      "fields of the record it publishes. A file that is not a valid signature table: exit 1.\n",
  };
  return command;
}

}  // namespace urldb::cli
