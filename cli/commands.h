// The urldb command: one function per subcommand, registered in commands.cpp.
#pragma once

#include <string>
#include <vector>

namespace urldb::cli {

struct Command {
  const char* name;
  const char* usage;    // one line, shown by `urldb help`
  int (*run)(const std::vector<std::string>& args);  // args after the name
};

const std::vector<Command>& commands();

// Where the module lies: liburldb.so (urldb.dll on Windows) beside the urldb
// executable, unless --module says otherwise.
std::string defaultModulePath();

// Prints "urldb: <message>" on standard error and returns the exit code 2.
int usageError(const std::string& message);
// Prints "urldb: <message>" on standard error and returns the exit code 1.
int failure(const std::string& message);

int runInfo(const std::vector<std::string>& args);
int runStats(const std::vector<std::string>& args);
int runDump(const std::vector<std::string>& args);
int runWrite(const std::vector<std::string>& args);
int runRoundtrip(const std::vector<std::string>& args);
int runProbe(const std::vector<std::string>& args);
int runLookup(const std::vector<std::string>& args);
int runLoadSignatures(const std::vector<std::string>& args);
int runVerify(const std::vector<std::string>& args);
int runMatch(const std::vector<std::string>& args);

}  // namespace urldb::cli
