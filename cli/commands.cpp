/*
 * Holds the table of subcommands, finds the module when no path is given, and prints the command's
 * error lines. A name is looked up by walking the table, so help order and search order are the
 * same list. The module path is derived from the running executable's own path, by a different
 * system call on Windows than elsewhere. usageError and failure share one printer and differ only
 * in the exit code they return.
 */
#include "cli/commands.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <climits>
#include <iostream>

#include "cli/printable.h"
#include "hosting/module_host.h"

namespace urldb::cli {

const std::vector<const Command*>& commands() {
  static const std::vector<const Command*> table = {
      &matchCommand(),
      &infoCommand(),
      &verifyCommand(),
      &probeCommand(),
      &lookupCommand(),
      &dumpCommand(),
      &writeCommand(),
      &roundtripCommand(),
      &loadSignaturesCommand(),
      &statsCommand(),
      &compileCommand(),
      &decompileCommand(),
      &serveCommand(),
  };
  return table;
}

const Command* findCommand(std::string_view name) {
  for (const Command* c : commands())
    if (name == c->name) return c;
  return nullptr;
}

std::string defaultModulePath() {
#if defined(_WIN32)
  wchar_t buffer[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
  // Zero means the call failed, and a count equal to the buffer size means the path was cut short;
  // either way only the bare file name is returned.
  if (n == 0 || n >= std::size(buffer)) return "urldb.dll";
  const std::u16string wide(reinterpret_cast<const char16_t*>(buffer), n);
  const std::string exe = hosting::utf8Of(wide.c_str());
  const auto slash = exe.find_last_of("\\/");
  return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "\\urldb.dll";
#else
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // readlink adds no terminating zero, so the string is built from the returned count. For
  // example, /opt/u/bin/urldb gives the folder /opt/u/bin.
  if (n <= 0) return "liburldb.so";
  std::string exe(buffer, size_t(n));
  const auto slash = exe.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
  // Beside the command in a build tree; in the lib folder of an install.
  const std::string beside = dir + "/liburldb.so";
#if defined(URLDB_INSTALLED_MODULE_DIR)
  if (::access(beside.c_str(), F_OK) != 0) {
    const std::string installed = dir + "/" URLDB_INSTALLED_MODULE_DIR "/liburldb.so";
    if (::access(installed.c_str(), F_OK) == 0) return installed;
  }
#endif
  // Also returned when neither file exists.
  return beside;
#endif
}

namespace {
// The whole line goes through printable(): whatever input a message
// quotes, and messages of other layers (a host error naming a file), it
// stays one line of text.
int printError(const std::string& message, int exitCode) {
  // Results already written to standard output come out ahead of the error line when both streams
  // share a terminal.
  std::cout.flush();
  std::cerr << "urldb: " << printable(message) << "\n";
  return exitCode;
}
}  // namespace

int usageError(const std::string& message) { return printError(message, kExitUsage); }

int failure(const std::string& message) { return printError(message, kExitRejected); }

}  // namespace urldb::cli
