// The urldb command: one Command per subcommand (cli/options.h), each
// declared beside its code in its own command_*.cpp and listed in
// commands.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"

namespace urldb::cli {

// Every command, in the order `urldb --help` lists them.
const std::vector<const Command*>& commands();
// The command of that name, null when there is none.
const Command* findCommand(std::string_view name);

// Where the module lies: liburldb.so (urldb.dll on Windows) beside the urldb
// executable, unless --module says otherwise.
std::string defaultModulePath();

// Print "urldb: <message>" as one line on standard error (bytes that are not
// printable escaped, see cli/printable.h) and return the exit code: 2 for
// usageError, 1 for failure.
int usageError(const std::string& message);
int failure(const std::string& message);

const Command& matchCommand();
const Command& infoCommand();
const Command& verifyCommand();
const Command& probeCommand();
const Command& lookupCommand();
const Command& dumpCommand();
const Command& writeCommand();
const Command& roundtripCommand();
const Command& loadSignaturesCommand();
const Command& statsCommand();
const Command& compileCommand();
const Command& decompileCommand();
const Command& serveCommand();

}  // namespace urldb::cli
