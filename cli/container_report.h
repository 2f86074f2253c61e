// Pieces shared by the commands that look at a database container.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "dbtools/container.h"
#include "hosting/module_host.h"

namespace urldb::cli {

// The options of a command that loads a module and picks its container.
struct ContainerOptions {
  std::string modulePath;     // --module PATH, else beside the executable
  std::string containerFile;  // --container FILE, else the embedded container
  std::vector<std::string> positional;
};

// Parses --module PATH and --container FILE; every other argument that does
// not start with "--" is positional. Returns "" or a one-line usage error.
std::string parseContainerOptions(const std::vector<std::string>& args, ContainerOptions& out);

// One line per section: id, size, offset, stored CRC-32 and whether the
// payload still has it.
void printSections(std::ostream& out, const std::vector<dbtools::ContainerSection>& sections);

// Loads the module and, with --container, serves that file's sections.
// Throws HostError with a one-line message naming the file at fault.
void openHost(hosting::ModuleHost& host, const ContainerOptions& options);

}  // namespace urldb::cli
