/*
 * Arguments are widened to 64-bit slots and handed, behind a code, to a function held in the
 * shared binding. Wrappers that report a status clear their outputs before testing for that
 * function, so a caller reads null or zero even when no call is made, and they return the host's
 * status unchanged.
 */
#include "host/host_services.h"

#include "host/memory_ops.h"

namespace urldb::host {

void* reallocate(void* block, uint64_t size) {
  if (!hasService()) return nullptr;
  void* grown = nullptr;
  // The status is dropped; a null result is the only sign of failure. Callers must keep the old
  // pointer until they have tested the result, or they lose the block.
  binding().service(URLDB_HOST_REALLOC, slot(block), slot(size), slot(&grown));
  return grown;
}

void* allocateZeroed(uint64_t size) {
  void* block = allocate(size);
  if (block != nullptr) fillBytes(block, 0, size);
  return block;
}

uint32_t fileOpen(const uint16_t* utf16Path, void** handle) {
  *handle = nullptr;
  if (!hasService()) return URLDB_NOT_STARTED;
  // The literals are spelled uint64_t{...} because a plain 0 would be ambiguous between slot's
  // integer and pointer overloads. The last slot carries the address of the caller's variable,
  // while fileClose passes the handle itself.
  return binding().service(URLDB_HOST_FILE_OPEN, slot(utf16Path), slot(uint64_t{0}),
                           slot(uint64_t{1}), slot(uint64_t{3}), slot(uint64_t{0}), slot(handle));
}

uint32_t fileLength(void* handle, uint64_t* length) {
  *length = 0;
  if (!hasService()) return URLDB_NOT_STARTED;
  return binding().service(URLDB_HOST_FILE_LENGTH, slot(handle), slot(uint64_t{0}), slot(length),
                           slot(uint64_t{0}));
}

uint32_t fileRead(void* handle, void* buffer, uint64_t count, uint64_t* bytesRead) {
  *bytesRead = 0;
  if (!hasService()) return URLDB_NOT_STARTED;
  return binding().service(URLDB_HOST_FILE_READ, slot(handle), slot(buffer), slot(count),
                           slot(~uint64_t{0}), slot(bytesRead));
}

void fileClose(void* handle) {
  if (!hasService()) return;
  binding().service(URLDB_HOST_FILE_CLOSE, slot(handle));
}

uint32_t lockCreate(void** lock) {
  *lock = nullptr;
  if (!hasService()) return URLDB_NOT_STARTED;
  return binding().service(URLDB_HOST_LOCK_CREATE, slot(lock));
}

void lockAcquire(void* lock) {
  // Returns without the lock when there is no service function; only lockCreate's status tells the
  // caller so.
  if (hasService()) binding().service(URLDB_HOST_LOCK_ACQUIRE, slot(lock));
}

void lockRelease(void* lock) {
  if (hasService()) binding().service(URLDB_HOST_LOCK_RELEASE, slot(lock));
}

void lockDestroy(void* lock) {
  if (hasService()) binding().service(URLDB_HOST_LOCK_DESTROY, slot(lock));
}

uint32_t startValue2002(uint64_t* value) {
  *value = 0;
  if (!hasService()) return URLDB_NOT_STARTED;
  return binding().service(URLDB_HOST_START_VALUE64, slot(value));
}

uint32_t startValue2045(uint64_t* value) {
  *value = 0;
  if (!hasService()) return URLDB_NOT_STARTED;
  return binding().service(URLDB_HOST_START_VALUE64B, slot(value));
}

uint32_t startValue2040(uint32_t* value) {
  *value = 0;
  if (!hasService()) return URLDB_NOT_STARTED;
  return binding().service(URLDB_HOST_START_VALUE32, slot(value));
}

void notify(void** cell) {
  if (hasService()) binding().service(URLDB_HOST_NOTIFY, slot(uint64_t{0}), slot(cell));
}

uint32_t sectionGet(uintptr_t hostHandle, uint32_t sectionId, const uint8_t** data, uint32_t* size) {
  *data = nullptr;
  *size = 0;
  if (!hasSection()) return URLDB_NOT_STARTED;
  // Passes the addresses of data and size for the host to fill; sectionPut passes the data pointer
  // itself.
  return binding().section(URLDB_HOST_SECTION_GET, slot(uint64_t{hostHandle}), slot(uint64_t{1}),
                           slot(uint64_t{sectionId}), slot(data), slot(size));
}

void sectionPut(uintptr_t hostHandle, const uint8_t* data) {
  if (hasSection()) binding().section(URLDB_HOST_SECTION_PUT, slot(uint64_t{hostHandle}), slot(data));
}

}  // namespace urldb::host
