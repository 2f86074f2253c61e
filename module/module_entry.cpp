/*
 * Binds the module to its host and routes service calls. A start fills the interface record and
 * the host binding, then brings up runtime and registry; a stop tears those two down in reverse. A
 * service call, its arguments inline or in a va_list, becomes one list pointer for the dispatcher,
 * and goes to the host side only when the dispatcher does not know the code.
 */
#include "module/module_entry.h"

#include <stdarg.h>

#include "host/host_services.h"
#include "module/arg_list.h"
#include "module/registry.h"
#include "module/runtime.h"

namespace urldb {
namespace {

ModuleInterface g_interface{};
uint32_t g_initFlags = 0;

extern "C" uint32_t notifyCellDefault() { return 1; }
void* g_notifyCell = reinterpret_cast<void*>(&notifyCellDefault);

uint32_t serve(uint32_t code, va_list* list) {
  ArgList args(list);
  const uint32_t result = dispatch(code, args);
  if (result != URLDB_UNKNOWN_CODE) return result;

  const host::Binding& bound = host::binding();
  HostServiceFn target = nullptr;
  if (code >= 1 && code <= 2999) {
    target = bound.service;
  } else if (code >= 3000 && code <= 3999) {
    target = bound.section;
  } else {
    return URLDB_UNKNOWN_CODE;
  }
  if (target == nullptr) return URLDB_NOT_STARTED;
  // The dispatcher refuses unknown codes without reading an argument, so the list still stands at
  // its first one.
  return target(code | URLDB_CODE_VA_LIST, *list);
}

}  // namespace

void** notifyCell() { return &g_notifyCell; }

uint32_t ModuleServiceFn(uint32_t code, ...) {
  va_list outer;
  va_start(outer, code);
  uint32_t result;
  if ((code & URLDB_CODE_VA_LIST) != 0) {
    // The range tests need the bare number: 0x80000BD8 becomes 3032.
    code &= ~URLDB_CODE_VA_LIST;
    // The second argument is the caller's list, read in place.
    VaListArg inner = va_arg(outer, VaListArg);
    if constexpr (kVaListIsArray) {
      result = serve(code, reinterpret_cast<va_list*>(inner));
    } else {
      va_list copy;
      // Both branches compile on each platform, as this is no template; assignment would not
      // compile where va_list is an array.
      __builtin_memcpy(&copy, &inner, sizeof copy);
      result = serve(code, &copy);
    }
  } else {
    result = serve(code, &outer);
  }
  va_end(outer);
  return result;
}

}  // namespace urldb

using namespace urldb;

// Start-up reseeds the stack guard while this frame is live, so a canary checked on return would
// no longer match.
extern "C" __attribute__((no_stack_protector)) uint32_t module_init_entry(
    int32_t operation, ModuleInterface** interfaceSlot, uintptr_t initArg3, uintptr_t initArg4,
    HostServiceFn hostService, uint32_t initFlags, uintptr_t hostHandle) {
  if (operation == 1) {
    destroyRegistry();
    runtime::shutdown();
    return URLDB_OK;
  }
  if (operation != 0) return URLDB_UNKNOWN_CODE;

  if (hostService == nullptr || interfaceSlot == nullptr) return URLDB_START_FAILED;

  g_interface.reserved = 0;
  g_interface.moduleService = &urldb::ModuleServiceFn;
  g_interface.hostService = hostService;

  host::Binding& bound = host::binding();
  ModuleInterface* previous = *interfaceSlot;
  if (previous != nullptr && previous->moduleService == &urldb::ModuleServiceFn) {
    // A repeated start through a slot that already holds this module's own
    // record (or a copy of it): chaining to it would send section codes back
    // into this module forever, so the chain of the earlier start stays.
    if (bound.section == nullptr) bound.section = hostService;
  } else {
    bound.section = previous != nullptr ? previous->moduleService : hostService;
  }
  *interfaceSlot = &g_interface;

  // Set before createRegistry, which reads the handle from this binding.
  bound.service = hostService;
  bound.handle = hostHandle;
  g_interface.initArg3 = initArg3;
  g_interface.initArg4 = initArg4;
  g_initFlags = initFlags;

  if ((initFlags & URLDB_INIT_FLAG_NOTIFY) != 0) host::notify(notifyCell());

  runtime::startup();

  // Also false while a registry exists: a second start without a stop fails and leaves that
  // registry in place.
  if (createRegistry()) return URLDB_OK;
  runtime::shutdown();
  return URLDB_START_FAILED;
}
