#include <fstream>
#include <iostream>
#include <iterator>

#include "cli/commands.h"
#include "dbtools/container.h"
#include "dbtools/section_stats.h"
#include "hosting/module_host.h"

namespace urldb::cli {

// urldb stats [--module PATH | CONTAINER]: the figures of every section,
// measured from the bytes of the container embedded in the module (by
// default) or of a container file.
int runStats(const std::vector<std::string>& args) {
  std::string modulePath = defaultModulePath();
  std::string containerPath;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--module" && i + 1 < args.size() && containerPath.empty()) {
      modulePath = args[++i];
    } else if (args[i].rfind("--", 0) != 0 && containerPath.empty()) {
      containerPath = args[i];
    } else {
      return usageError("stats: unexpected argument '" + args[i] + "'");
    }
  }
  std::vector<uint8_t> bytes;
  std::string origin;
  if (!containerPath.empty()) {
    std::ifstream in(containerPath, std::ios::binary);
    if (!in) return failure("stats: cannot open '" + containerPath + "'");
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return failure("stats: cannot read '" + containerPath + "'");
    origin = containerPath;
  } else {
    try {
      hosting::ModuleHost host(modulePath);
      if (!host.hasContainer()) return failure("stats: " + modulePath + " carries no container");
      const auto image = host.containerBytes();
      bytes.assign(image.begin(), image.end());
      origin = host.containerOrigin();
    } catch (const std::exception& e) {
      return failure(std::string("stats: ") + e.what());
    }
  }
  const dbtools::ContainerReadResult container = dbtools::readContainer(bytes);
  if (!container.ok()) return failure("stats: " + origin + ": " + container.error);
  bool readable = true;
  for (uint32_t id = 1; id <= dbtools::kContainerSectionCount; ++id) {
    const auto figures = dbtools::measureSection(id, container.payload(id));
    for (const auto& f : figures) {
      if (f.name == "error") {
        std::cerr << "urldb: stats: section " << id << ": " << f.value << "\n";
        readable = false;
      }
    }
    std::cout << dbtools::formatFigures(figures);
  }
  return readable ? 0 : 1;
}

}  // namespace urldb::cli
