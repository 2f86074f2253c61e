// The module's export and its service function.
//
// module_init_entry(0, ...) binds the module to its host and builds the
// registry; (1) tears the registry down. ModuleServiceFn passes the module's
// own codes to the dispatcher and forwards the rest of the host's ranges:
// 1 to 2999 to HostServiceFn, 3000 to 3999 to HostSectionFn (the previous
// module in the chain, or the host), always with bit 31 set and the same
// argument list.
#pragma once

#include <stdint.h>

#include "urldb/abi.h"

// The image's one export: a dllexport symbol in the Windows build (the
// linker then exports nothing else), default visibility in the ELF build.
#if defined(_WIN64)
#define URLDB_EXPORT __declspec(dllexport)
#else
#define URLDB_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

URLDB_EXPORT uint32_t module_init_entry(
    int32_t operation, ModuleInterface** interfaceSlot, uintptr_t initArg3, uintptr_t initArg4,
    HostServiceFn hostService, uint32_t initFlags, uintptr_t hostHandle);
}

namespace urldb {

// The module's service function, handed out in ModuleInterface.moduleService.
uint32_t ModuleServiceFn(uint32_t code, ...);

// The cell handed to host code 2064; it initially holds the address of a
// module function that returns 1.
void** notifyCell();

}  // namespace urldb
