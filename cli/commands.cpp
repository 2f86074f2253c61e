#include "cli/commands.h"

#include <unistd.h>

#include <climits>
#include <iostream>

namespace urldb::cli {

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"match", "match [--json] [--threads N] (URL... | - | --input FILE)   match URLs against the rule database", runMatch},
      {"info", "info [--module PATH] [--container FILE]   list the container and what every load answers", runInfo},
      {"verify", "verify FILE | --module PATH   check a database container, print the verdict", runVerify},
      {"probe", "probe [--module PATH] HEX...   test digests against the Bloom filter pair and the grouped bank", runProbe},
      {"lookup", "lookup sig KEY [--file FILE] | lookup url KEY   find a signature or URL key", runLookup},
      {"load-signatures", "load-signatures FILE   load a signature file as kind 0, show its record", runLoadSignatures},
      {"stats", "stats [--module PATH | CONTAINER]   figures of every section, measured from the bytes", runStats},
  };
  return table;
}

std::string defaultModulePath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "liburldb.so";
  std::string exe(buffer, size_t(n));
  const auto slash = exe.rfind('/');
  return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/liburldb.so";
}

int usageError(const std::string& message) {
  std::cerr << "urldb: " << message << "\n";
  return 2;
}

int failure(const std::string& message) {
  std::cerr << "urldb: " << message << "\n";
  return 1;
}

}  // namespace urldb::cli
