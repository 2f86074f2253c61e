// The reference host's procedure lookup (codes 700 to 703), which a module
// runtime may use at start; the module itself needs none, so the codes are
// sent here straight to the host.
#include <gtest/gtest.h>

#include <string>

#include "hosting/module_host.h"
#include "tests/module/suite_host_mode.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace urldb::testing {
namespace {

using hosting::ModuleHost;

#if defined(_WIN32)
// Each platform names a function whose result can be compared with a direct call, so the test can
// tell a correct address from one that is merely not null.
constexpr const char* kSystemLibrary = "kernel32.dll";
constexpr const char* kProcessIdFunction = "GetCurrentProcessId";
constexpr const char* kHostProcedure = "__C_specific_handler";
unsigned long processId() { return GetCurrentProcessId(); }
using ProcessIdFn = unsigned long(WINAPI*)();
#else
constexpr const char* kSystemLibrary = "libc.so.6";
constexpr const char* kProcessIdFunction = "getpid";
constexpr const char* kHostProcedure = "malloc";
unsigned long processId() { return static_cast<unsigned long>(::getpid()); }
using ProcessIdFn = pid_t (*)();
#endif

TEST(ReferenceHost, LooksUpProceduresOfSystemLibrariesAndItself) {
  ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  const HostServiceFn hostFn = ModuleHost::hostServiceFunction();

  void* library = nullptr;
  ASSERT_EQ(hostFn(URLDB_HOST_LIB_LOAD, kSystemLibrary, &library), 0u);
  ASSERT_NE(library, nullptr);
  void* address = nullptr;
  ASSERT_EQ(hostFn(URLDB_HOST_LIB_PROC, library, kProcessIdFunction, &address), 0u);
  ASSERT_NE(address, nullptr);
  // The address is called through a pointer of the platform's own type, and both results are
  // widened to unsigned long so the comparison is between equal types.
  EXPECT_EQ(static_cast<unsigned long>(reinterpret_cast<ProcessIdFn>(address)()), processId());

  // What does not exist is refused and leaves the out-parameter alone.
  struct Case {
    const char* name;
    uint32_t code;
    const char* what;
  };
  const Case refusals[] = {
      {"no library", URLDB_HOST_LIB_LOAD, "urldb_no_such_library.dll"},
      {"no procedure", URLDB_HOST_LIB_PROC, "urldb_no_such_procedure"},
      {"no host procedure", URLDB_HOST_PROC, "urldb_no_such_procedure"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    // The preset value is a real address, not null, so a refusal that cleared the out-parameter
    // would be caught as well as one that stored a result.
    void* untouched = &host;
    // Only the lookup in a library takes the handle before the name. The library must therefore
    // stay loaded until this loop is done, and it is freed below.
    const uint32_t r = c.code == URLDB_HOST_LIB_PROC ? hostFn(c.code, library, c.what, &untouched)
                                                      : hostFn(c.code, c.what, &untouched);
    EXPECT_NE(r, 0u);
    EXPECT_EQ(untouched, static_cast<void*>(&host));
  }

  void* own = nullptr;
  EXPECT_EQ(hostFn(URLDB_HOST_PROC, kHostProcedure, &own), 0u);
  EXPECT_NE(own, nullptr);
  EXPECT_EQ(hostFn(URLDB_HOST_LIB_FREE, library), 0u);
  // Refused calls are counted too: one load succeeded and one named a missing library, which makes
  // 2, while only the successful one is freed.
  EXPECT_EQ(host.counters().callsOf(URLDB_HOST_LIB_LOAD), 2u);
  EXPECT_EQ(host.counters().callsOf(URLDB_HOST_LIB_FREE), 1u);
}

}  // namespace
}  // namespace urldb::testing
