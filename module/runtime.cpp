#include "module/runtime.h"

#include "host/host_services.h"

namespace urldb::runtime {

namespace {
bool g_guardSeeded = false;
void* g_runtimeLock = nullptr;
}  // namespace

// Changing the guard invalidates the canary of every protected frame on the
// stack, so the functions that run while it changes carry none.
__attribute__((no_stack_protector, noinline)) static void seedGuard() {
  uint64_t seed = 0;
  host::startValue2002(&seed);
  uint64_t extra = 0;
  if (host::startValue2045(&extra) == 0) seed ^= extra * 0x9E3779B97F4A7C15ull;
  uint32_t extra32 = 0;
  if (host::startValue2040(&extra32) == 0) seed ^= uint64_t(extra32) << 17;
  seed ^= reinterpret_cast<uintptr_t>(&seed);  // where the stack lies varies too
  // A zero low byte stops string copies from reading or writing the guard.
  seed &= ~uint64_t{0xFF};
  if (seed == 0) seed = 0x5bd1e99519d69900ull;
  setStackGuard(seed);
}

__attribute__((no_stack_protector)) void startup() {
  if (!g_guardSeeded) {
    seedGuard();
    g_guardSeeded = true;
  }
  // A start while the module runs creates a further lock; the one it
  // replaces is destroyed first, so no host lock outlives the module.
  shutdown();
  void* lock = nullptr;
  if (host::lockCreate(&lock) == 0) g_runtimeLock = lock;
}

void shutdown() {
  if (g_runtimeLock != nullptr) {
    host::lockDestroy(g_runtimeLock);
    g_runtimeLock = nullptr;
  }
}

void* lockHandle() { return g_runtimeLock; }

}  // namespace urldb::runtime
