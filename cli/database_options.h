// --container FILE and --module PATH, the same on every command that reads
// a database: a command lists them among its options and opens the module
// through here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "hosting/module_host.h"

namespace urldb::cli {

extern const Option kContainerOption;  // --container FILE
extern const Option kModuleOption;     // --module PATH

// `own` followed by --container and --module.
std::vector<Option> withDatabaseOptions(std::vector<Option> own);

// --module PATH, else the module beside the urldb executable.
std::string modulePathOf(const Arguments& args);
// --container FILE, else "" (the container embedded in the module).
std::string containerFileOf(const Arguments& args);

// Throws hosting::HostError naming `path` when it names a directory: the
// host would open it and fail only as it reads. Called before a container
// file goes to the host.
void refuseDirectoryAsContainer(const std::string& path);
// Serves the sections of --container FILE, when it was given, from `host`.
// Throws hosting::HostError, one line naming the file, when the file cannot
// be read or is not a sound container.
void useChosenContainer(hosting::ModuleHost& host, const Arguments& args);

// Loads the module chosen by --module with a production host serving the
// sections of --container FILE, when given, from the start (the embedded
// container, never served, is then not checked). Throws hosting::HostError
// naming the file at fault (the module or the container).
std::unique_ptr<hosting::ModuleHost> openModuleHost(const Arguments& args);

}  // namespace urldb::cli
