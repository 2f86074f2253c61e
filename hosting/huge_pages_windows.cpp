// Huge pages on Windows: none. Large pages there need the lock-memory
// privilege and memory taken as such from the start, which the C
// library's heap is not, so the production host's blocks stay on ordinary
// pages.
#include <windows.h>

#include "hosting/host_platform.h"

namespace urldb::hosting::platform {

uint64_t hugePageSize() { return 0; }

std::vector<AddressRange> writableAnonymousMappings() { return {}; }

void runOnlyWhenIdle() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE); }

CollapseResult collapseToHugePage(uintptr_t, uint64_t) { return CollapseResult::unsupported; }

void onFork(void (*)(), void (*)(), void (*)()) {}

}  // namespace urldb::hosting::platform
