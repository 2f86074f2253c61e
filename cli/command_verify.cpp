#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>

#include "cli/commands.h"
#include "cli/container_report.h"
#include "dbtools/container.h"
#include "hosting/module_host.h"

namespace urldb::cli {

// Checks one container: a file (FILE or --container FILE), or with --module
// alone the container embedded in that module. Good: the sections on
// standard output, exit 0. Damaged or unreadable: one line naming the file
// and the fault, exit 1.
int runVerify(const std::vector<std::string>& args) {
  ContainerOptions options;
  const std::string problem = parseContainerOptions(args, options);
  if (!problem.empty()) return usageError("verify: " + problem);
  if (options.positional.size() > 1 ||
      (options.positional.size() == 1 && !options.containerFile.empty())) {
    return usageError("verify: give one container file");
  }
  const bool moduleGiven = std::find(args.begin(), args.end(), "--module") != args.end();
  std::string file = options.positional.empty() ? options.containerFile : options.positional[0];
  if (file.empty() && !moduleGiven) return usageError("verify: give a container file (or --module PATH)");

  if (file.empty()) {
    // The module's own container: the host verifies it as it loads the module.
    hosting::ModuleHost host(options.modulePath);
    if (!host.hasContainer()) return failure(options.modulePath + ": carries no database container");
    std::cout << host.containerOrigin() << ": good container, " << host.containerBytes().size()
              << " bytes, " << host.containerSections().size() << " sections\n";
    printSections(std::cout, host.containerSections());
    return 0;
  }

  std::ifstream in(file, std::ios::binary);
  if (!in) return failure(file + ": cannot open the container file");
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (in.bad()) return failure(file + ": cannot read the container file");
  const dbtools::ContainerReadResult verdict = dbtools::readContainer(bytes);
  if (!verdict.ok()) return failure(file + ": " + verdict.error);
  std::cout << file << ": good container, " << bytes.size() << " bytes, "
            << verdict.sections.size() << " sections\n";
  printSections(std::cout, verdict.sections);
  return 0;
}

}  // namespace urldb::cli
