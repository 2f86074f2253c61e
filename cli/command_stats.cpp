/*
 * Prints the measured figures of each section of a rule container and turns unreadable sections
 * into exit code 1. The bytes come from a container file, read and parsed here, or from the
 * container inside the module, which a ModuleHost loads. Both ways fill the same
 * ContainerReadResult, so the measuring loop does not depend on the source. The loop runs only
 * after the whole container was accepted; an earlier failure prints no figures.
 */
#include <iostream>
#include <memory>
#include <optional>

#include "cli/commands.h"
#include "cli/database_options.h"
#include "cli/printable.h"
#include "dbtools/container.h"
#include "files/file_reading.h"
#include "dbtools/section_stats.h"
#include "hosting/module_host.h"

namespace urldb::cli {

namespace {

// The figures of every section, measured from the bytes of the container
// embedded in the module (by default) or of a container file.
int runStats(const Arguments& args) {
  // The option and the positional word end in this one variable, and giving both is refused even
  // when they name the same file. Left unset, it selects the module's container.
  std::optional<std::string> file = args.value(kContainerOption.name);
  if (!args.positional().empty()) {
    if (file) return args.usageError("give the container once, as CONTAINER or with --container");
    file = args.positional()[0];
    if (file->empty()) return args.usageError("CONTAINER needs a file, not an empty word");
  }
  const std::string modulePath = modulePathOf(args);
  const std::string containerPath = file.value_or("");
  // The bytes and the host are declared outside the branches that fill them, so that whatever the
  // container refers to in them stays valid through the measuring loop.
  std::vector<uint8_t> bytes;
  dbtools::ContainerReadResult container;
  // The module's container, checked once by the host as it loads the module.
  std::unique_ptr<hosting::ModuleHost> host;
  if (file) {
    if (const files::ReadFailure problem = files::readWholeFile(containerPath, bytes);
        problem != files::ReadFailure::none) {
      if (problem == files::ReadFailure::cannotOpen) return failure("stats: cannot open " + inQuotes(containerPath));
      return failure("stats: " + containerPath + ": the container file " + files::readFailureText(problem));
    }
    container = dbtools::readContainer(bytes);
    if (!container.ok()) return failure("stats: " + containerPath + ": " + container.error);
  } else {
    // Creating the host can throw; the catch turns that into an ordinary failure message and exit
    // code.
    try {
      host = std::make_unique<hosting::ModuleHost>(modulePath, hosting::HostMode::production);
      if (!host->hasContainer()) return failure("stats: " + modulePath + " carries no container");
      container.sections = host->containerSections();
    } catch (const std::exception& e) {
      return failure(std::string("stats: ") + e.what());
    }
  }
  bool readable = true;
  // Section ids start at 1, so the count itself is the last id and the bound is inclusive.
  for (uint32_t id = 1; id <= dbtools::kContainerSectionCount; ++id) {
    const auto figures = dbtools::measureSection(id, container.payload(id));
    for (const auto& f : figures) {
      // A section that cannot be read reports itself as a figure named error. The loop goes on, so
      // the remaining sections are still measured and printed.
      if (f.name == "error") {
        std::cerr << "urldb: stats: section " << id << ": " << f.value << "\n";
        readable = false;
      }
    }
    std::cout << dbtools::formatFigures(figures);
  }
  return readable ? 0 : 1;
}

}  // namespace

const Command& statsCommand() {
  // The 1 among the arguments is the limit on positional words, which is why runStats looks at the
  // first one only.
  static const Command command{
      "stats",
      "figures of every section, measured from the bytes",
      withDatabaseOptions({}),
      "[CONTAINER]",
      1,
      runStats,
      "Measures the container embedded in the module, or the container file given as CONTAINER or\n"
      "with --container. One \"SECTION NAME VALUE\" line per figure (an empty section, which\n"
      "the module loads as absent, has its size line alone); exit code 1 when a section cannot\n"
      "be read.\n",
  };
  return command;
}

}  // namespace urldb::cli
