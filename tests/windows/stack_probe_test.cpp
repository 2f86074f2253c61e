// The module runtime's stack probe, through an image that needs it: the
// image links only because the runtime defines the probe, and the frame is
// only right when the probe keeps every register and rsp as it found them.
// (Wine commits thread stacks whole, so a probe that skipped pages would
// fault on Windows only.)
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(ModuleRuntime, RunsAFrameOfManyPagesThroughItsStackProbe) {
  std::wstring path;
  for (const char c : std::string(URLDB_BIG_FRAME_IMAGE_PATH)) path.push_back(c == '/' ? L'\\' : wchar_t(c));
  HMODULE image = LoadLibraryW(path.c_str());
  ASSERT_NE(image, nullptr) << URLDB_BIG_FRAME_IMAGE_PATH << ": error " << GetLastError();
  using SumFn = uint32_t (*)(uint32_t);
  auto sum = reinterpret_cast<SumFn>(reinterpret_cast<void*>(GetProcAddress(image, "sumOverBigFrame")));
  ASSERT_NE(sum, nullptr);
  // On a fresh thread, whose stack Windows commits only as the probe walks it.
  struct Run {
    SumFn fn;
    uint32_t result;
  } run{sum, 0};
  HANDLE thread = CreateThread(
      nullptr, 1 << 20,
      [](void* arg) -> DWORD {
        auto* r = static_cast<Run*>(arg);
        r->result = r->fn(3);
        return 0;
      },
      &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD exitCode = 1;
  GetExitCodeThread(thread, &exitCode);
  CloseHandle(thread);
  EXPECT_EQ(exitCode, 0u);
  uint32_t expected = 0;
  for (int i = 0; i < 200000; i += 1000) expected += static_cast<unsigned char>(i + 3);
  EXPECT_EQ(run.result, expected);
  FreeLibrary(image);
}

}  // namespace
