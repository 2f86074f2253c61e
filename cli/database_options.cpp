/*
 * Gives the commands that read a database one shared pair of options and turns the parsed values
 * into a module host. Lookups use the names held in the option objects themselves, so the option
 * table and the code reading it stay in step. A container file reaches a host either at
 * construction, through openModuleHost, or afterwards, through useChosenContainer, and both refuse
 * a directory first.
 */
#include "cli/database_options.h"

#include <filesystem>
#include <system_error>

#include "cli/commands.h"

namespace urldb::cli {

const Option kContainerOption{"--container", Option::value, "FILE",
                              "read the database from this container file, not the one embedded in the module"};
const Option kModuleOption{"--module", Option::value, "PATH",
                           "load this module file (default: the one beside the urldb command)"};

std::vector<Option> withDatabaseOptions(std::vector<Option> own) {
  own.push_back(kContainerOption);
  own.push_back(kModuleOption);
  return own;
}

std::string modulePathOf(const Arguments& args) { return args.valueOr(kModuleOption.name, defaultModulePath()); }

std::string containerFileOf(const Arguments& args) { return args.valueOr(kContainerOption.name, ""); }

void refuseDirectoryAsContainer(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports a missing or unreadable path as "not a directory" instead of
  // throwing, so such a path passes on to the host.
  if (std::filesystem::is_directory(path, ec)) throw hosting::HostError(path + ": is a directory, not a container file");
}

void useChosenContainer(hosting::ModuleHost& host, const Arguments& args) {
  if (const auto file = args.value(kContainerOption.name)) {
    refuseDirectoryAsContainer(*file);
    host.useContainerFile(*file);
  }
}

std::unique_ptr<hosting::ModuleHost> openModuleHost(const Arguments& args) {
  constexpr auto mode = hosting::HostMode::production;
  if (const auto file = args.value(kContainerOption.name)) {
    refuseDirectoryAsContainer(*file);
    return std::make_unique<hosting::ModuleHost>(modulePathOf(args), mode, *file);
  }
  return std::make_unique<hosting::ModuleHost>(modulePathOf(args), mode);
}

}  // namespace urldb::cli
