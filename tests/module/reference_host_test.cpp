// The reference host itself: which files it refuses to load as a module, and
// how its file codes answer paths that name no readable regular file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/cli_run.h"
#include "tests/module/started_module.h"
#include "tests/module/suite_host_mode.h"

namespace urldb::testing {
namespace {

using hosting::HostError;
using hosting::ModuleHost;

// The process id in the name keeps test processes that run at the same time from sharing or
// deleting each other's files.
std::string scratchPath(const std::string& name) {
  return ::testing::TempDir() + "urldb_host_test_" + std::to_string(::getpid()) + "_" + name;
}

TEST(ReferenceHost, RefusesFilesThatAreNotModulesNamingTheFile) {
  const std::string text = scratchPath("notes.txt");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a host tries to load it.
  std::ofstream(text) << "not a shared object\n";
  const std::string directory = scratchPath("dir");
  std::filesystem::create_directory(directory);
  const std::string paths[] = {text, scratchPath("missing.so"), directory, URLDB_NO_ENTRY_LIBRARY_PATH};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    try {
      ModuleHost host(path);
      // Reached only when the constructor returns, so a file that loads is reported as a failure
      // and the loop goes on to the next path.
      ADD_FAILURE() << "loaded";
    } catch (const HostError& e) {
      const std::string message = e.what();
      // Searching backwards from position 0 can match only at the start, so this asks that the
      // message begin with the path, a colon and a space.
      EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
  std::remove(text.c_str());
  std::filesystem::remove(directory);
  // The refusals left no host active: a real module loads now.
  ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  EXPECT_EQ(host.start(), 0u);
}

TEST(ReferenceHost, OneHostPerProcess) {
  ModuleHost first(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  // The refused second host must leave the first one usable, which the start below confirms.
  EXPECT_THROW(ModuleHost second(URLDB_MODULE_PATH, urldb::testing::suiteHostMode()), HostError);
  EXPECT_EQ(first.start(), 0u);
}

// Codes 3, 18, 4 and 7 as the module sends them, straight to the host.
TEST(ReferenceHost, FileCodesOpenOnlyReadableRegularFiles) {
  ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  const HostServiceFn hostFn = ModuleHost::hostServiceFunction();
  const std::string file = scratchPath("data.bin");
  std::ofstream(file, std::ios::binary) << "0123456789";
  const std::string unreadable = scratchPath("locked.bin");
  std::ofstream(unreadable) << "x";
  ::chmod(unreadable.c_str(), 0);
#if defined(_WIN32)
  // Mode bits cannot make a file unreadable on Windows (the file is only
  // marked read-only), and the null device is NUL.
  const bool lockedOpens = true;
  const std::string device = "NUL";
#else
  const bool lockedOpens = ::geteuid() == 0;  // root reads whatever it likes
  const std::string device = "/dev/null";
#endif

  struct Case {
    std::string path;
    bool opens;
  };
  const Case cases[] = {
      {file, true},
      {scratchPath("missing.bin"), false},
      {::testing::TempDir(), false},
      {unreadable, lockedOpens},
      {device, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::u16string path = hosting::utf16Of(c.path);
    void* handle = nullptr;
    // The numbers are spelled as uint64_t because an argument list of variable length gets no
    // conversion to a parameter type: a plain 0 would be passed as an int and not as a full 64-bit
    // value.
    const uint32_t opened = hostFn(URLDB_HOST_FILE_OPEN, path.c_str(), uint64_t{0}, uint64_t{1}, uint64_t{3},
                                   uint64_t{0}, &handle);
    EXPECT_EQ(opened == 0, c.opens);
    // The handle starts as null, so a refused open must also leave it null, and a successful one
    // must fill it.
    EXPECT_EQ(handle != nullptr, c.opens);
    // Checked before the skip below, because the host records the path of a refused open as well.
    EXPECT_EQ(host.lastOpenedPath(), path);
    if (opened != 0) continue;
    uint64_t length = 0;
    EXPECT_EQ(hostFn(URLDB_HOST_FILE_LENGTH, handle, uint64_t{0}, &length, uint64_t{0}), 0u);
    // The buffer takes its size from the length the host just reported, so the read asks for the
    // whole file: 10 bytes for data.bin, and 1 for locked.bin where it opens.
    std::string buffer(length, '\0');
    uint64_t read = 0;
    EXPECT_EQ(hostFn(URLDB_HOST_FILE_READ, handle, buffer.data(), length, ~uint64_t{0}, &read), 0u);
    EXPECT_EQ(read, length);
    if (c.path == file) {
      EXPECT_EQ(buffer, "0123456789");
    }
    EXPECT_EQ(hostFn(URLDB_HOST_FILE_CLOSE, handle), 0u);
  }
  // The handle is closed in every pass that opened one, so the two counts agree only if refused
  // opens are not counted as opened files.
  EXPECT_EQ(host.counters().filesOpened.load(), host.counters().filesClosed.load());
  std::remove(file.c_str());
  std::remove(unreadable.c_str());
}

TEST(UrldbInfo, StartsTheModuleOrNamesTheFileItCannotLoad) {
  const CliRun info = runCli("info");
  const std::string& report = info.output;
  EXPECT_EQ(info.exitCode, 0) << report;
  EXPECT_NE(report.find("start   0 (ok)"), std::string::npos) << report;
  EXPECT_NE(report.find("ready   0 (ok)"), std::string::npos) << report;

  const std::string missing = scratchPath("no_module.so");
  const CliRun refused = runCli("info --module " + missing);
  EXPECT_EQ(refused.exitCode, 1);
  // The whole output is compared, so the refusal may print nothing besides this line, and the path
  // must appear exactly as it was given.
  EXPECT_EQ(refused.output, "urldb: " + missing + ": no such module file\n");
}

}  // namespace
}  // namespace urldb::testing
