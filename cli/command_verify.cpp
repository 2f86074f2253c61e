#include <algorithm>
#include <iostream>
#include <optional>

#include "cli/commands.h"
#include "cli/container_report.h"
#include "cli/database_options.h"
#include "cli/printable.h"
#include "dbtools/container.h"
#include "files/file_reading.h"
#include "hosting/module_host.h"

namespace urldb::cli {

// Checks one container: a file (FILE or --container FILE), or with --module
// alone the container embedded in that module. Good: the sections on
// standard output, exit 0. Damaged or unreadable: one line naming the file
// and the fault, exit 1.
namespace {

int runVerify(const Arguments& args) {
  const std::vector<std::string>& positional = args.positional();
  const std::optional<std::string> container = args.value(kContainerOption.name);
  if (positional.size() > 1 || (positional.size() == 1 && container))
    return args.usageError("give one container file");
  if (positional.empty() && !container && !args.has(kModuleOption.name))
    return args.usageError("give a container file (or --module PATH)");

  if (positional.empty() && !container) {
    // The module's own container: the host verifies it as it loads the module.
    const std::string modulePath = modulePathOf(args);
    hosting::ModuleHost host(modulePath, hosting::HostMode::production);
    if (!host.hasContainer()) return failure(modulePath + ": carries no database container");
    std::cout << printable(host.containerOrigin()) << ": good container, " << host.containerBytes().size()
              << " bytes, " << host.containerSections().size() << " sections\n";
    printSections(std::cout, host.containerSections());
    return 0;
  }

  const std::string file = positional.empty() ? *container : positional[0];
  if (file.empty()) return args.usageError("FILE needs a file, not an empty word");
  std::vector<uint8_t> bytes;
  if (const files::ReadFailure problem = files::readWholeFile(file, bytes); problem != files::ReadFailure::none) {
    return failure(file + ": " + (problem == files::ReadFailure::cannotOpen ? "cannot open the container file"
                                  : std::string("the container file ") + files::readFailureText(problem)));
  }
  const dbtools::ContainerReadResult verdict = dbtools::readContainer(bytes);
  if (!verdict.ok()) return failure(file + ": " + verdict.error);
  std::cout << printable(file) << ": good container, " << bytes.size() << " bytes, "
            << verdict.sections.size() << " sections\n";
  printSections(std::cout, verdict.sections);
  return 0;
}

}  // namespace

const Command& verifyCommand() {
  static const Command command{
      "verify",
      "check a database container, print the verdict",
      withDatabaseOptions({}),
      "[FILE]",
      kAnyNumber,
      runVerify,
      "Checks a container file (FILE or --container FILE), or with --module alone the container\n"
      "embedded in that module. Good: the sections on standard output, exit 0. Damaged or\n"
      "unreadable: one line naming the file and the fault, exit 1.\n",
  };
  return command;
}

}  // namespace urldb::cli
