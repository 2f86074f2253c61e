#include "cli/commands.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <climits>
#include <iostream>

#include "hosting/module_host.h"

namespace urldb::cli {

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"match", "match [--json] [--threads N] (URL... | - | --input FILE)   match URLs against the rule database", runMatch},
      {"info", "info [--module PATH] [--container FILE]   list the container and what every load answers", runInfo},
      {"verify", "verify FILE | --module PATH   check a database container, print the verdict", runVerify},
      {"probe", "probe [--module PATH] HEX...   test digests against the Bloom filter pair and the grouped bank", runProbe},
      {"lookup", "lookup sig KEY [--file FILE] | lookup url KEY   find a signature or URL key", runLookup},
      {"dump", "dump [--root N] [--dot [--depth D]]   print the rule trees as text or as Graphviz DOT", runDump},
      {"write", "write --out FILE [--root N]   write the rule trees back as node records", runWrite},
      {"roundtrip", "roundtrip   write the rule trees, read them back, repeat until the output settles", runRoundtrip},
      {"load-signatures", "load-signatures FILE   load a signature file as kind 0, show its record", runLoadSignatures},
      {"stats", "stats [--module PATH | CONTAINER]   figures of every section, measured from the bytes", runStats},
  };
  return table;
}

std::string defaultModulePath() {
#if defined(_WIN32)
  wchar_t buffer[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
  if (n == 0 || n >= std::size(buffer)) return "urldb.dll";
  const std::u16string wide(reinterpret_cast<const char16_t*>(buffer), n);
  const std::string exe = hosting::utf8Of(wide.c_str());
  const auto slash = exe.find_last_of("\\/");
  return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "\\urldb.dll";
#else
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "liburldb.so";
  std::string exe(buffer, size_t(n));
  const auto slash = exe.rfind('/');
  return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/liburldb.so";
#endif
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
