#include "cli/container_report.h"

#include <cstdio>

#include "cli/commands.h"
#include "hashing/crc32.h"

namespace urldb::cli {

std::string parseContainerOptions(const std::vector<std::string>& args, ContainerOptions& out) {
  out.modulePath = defaultModulePath();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--module" || a == "--container") {
      if (i + 1 >= args.size()) return a + " needs a path";
      (a == "--module" ? out.modulePath : out.containerFile) = args[++i];
    } else if (a.rfind("--", 0) == 0) {
      return "unknown option '" + a + "'";
    } else {
      out.positional.push_back(a);
    }
  }
  return "";
}

void printSections(std::ostream& out, const std::vector<dbtools::ContainerSection>& sections) {
  for (const auto& s : sections) {
    const uint32_t computed = crc32(s.payload.data(), s.payload.size());
    char line[160];
    std::snprintf(line, sizeof line, "  section %u  size %9zu  offset %9u  crc 0x%08x  %s\n",
                  s.sectionId, s.payload.size(), s.offset, s.crc,
                  computed == s.crc ? "ok" : "BAD");
    out << line;
  }
}

void openHost(hosting::ModuleHost& host, const ContainerOptions& options) {
  if (!options.containerFile.empty()) host.useContainerFile(options.containerFile);
}

}  // namespace urldb::cli
