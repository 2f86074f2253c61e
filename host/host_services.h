// Typed wrappers over the host's service codes, as the module uses them.
//
// The module reaches the host only through the two functions handed in at
// start: HostServiceFn for codes 1 to 2999 and HostSectionFn for 3000 to
// 3999. Every wrapper answers 7015 without calling when its function is
// missing. Out-parameters are cleared before the call and read afterwards,
// so a failing host that leaves them untouched reads as "nothing given".
#pragma once

#include <stdint.h>

#include "urldb/abi.h"

namespace urldb::host {

// The functions and handle of the current start (written by module start).
struct Binding {
  HostServiceFn service = nullptr;
  HostSectionFn section = nullptr;
  uintptr_t handle = 0;
};
// One per image. Inline, so that the memory wrappers below reach the
// service function without a call: a load asks for tens of thousands of
// blocks.
inline Binding g_binding;
inline Binding& binding() { return g_binding; }

// Every argument passed as one pointer-sized slot, as the host reads them.
inline uint64_t slot(uint64_t v) { return v; }
inline uint64_t slot(const void* p) { return reinterpret_cast<uint64_t>(p); }

inline bool hasService() { return binding().service != nullptr; }
inline bool hasSection() { return binding().section != nullptr; }

// Memory (100, 101, 102). allocate and reallocate return null on failure; a
// failed reallocate leaves the old block in place.
inline void* allocate(uint64_t size) {
  const HostServiceFn service = g_binding.service;
  if (service == nullptr) return nullptr;
  void* block = nullptr;
  service(URLDB_HOST_ALLOC, slot(size), slot(&block));
  return block;
}
inline void release(void* block) {
  const HostServiceFn service = g_binding.service;
  if (service == nullptr || block == nullptr) return;
  service(URLDB_HOST_FREE, slot(block));
}
void* reallocate(void* block, uint64_t size);
// allocate, then fill with zero bytes.
void* allocateZeroed(uint64_t size);

// Files (3, 18, 4, 7).
uint32_t fileOpen(const uint16_t* utf16Path, void** handle);
uint32_t fileLength(void* handle, uint64_t* length);
uint32_t fileRead(void* handle, void* buffer, uint64_t count, uint64_t* bytesRead);
void fileClose(void* handle);

// Locks (2110 to 2113).
uint32_t lockCreate(void** lock);
void lockAcquire(void* lock);
void lockRelease(void* lock);
void lockDestroy(void* lock);

// Start-up values (2002, 2045, 2040).
uint32_t startValue2002(uint64_t* value);
uint32_t startValue2045(uint64_t* value);
uint32_t startValue2040(uint32_t* value);

// Notification (2064).
void notify(void** cell);

// Sections (3032, 3033), through HostSectionFn. hostHandle is the one the
// asking source was set up with: the handle of the start that made the
// registry, which a later refused start does not change.
uint32_t sectionGet(uintptr_t hostHandle, uint32_t sectionId, const uint8_t** data, uint32_t* size);
void sectionPut(uintptr_t hostHandle, const uint8_t* data);

}  // namespace urldb::host
