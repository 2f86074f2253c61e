/*
 * Reads a whole file into one host block on the first acquire and counts further acquires against
 * that block. path names the file the next fetch opens and heldPath the one the held block came
 * from, so a setPath during a lend leaves the lent bytes alone. A failed fetch leaves the source
 * idle, with no block held.
 */
#include "sources/file_source.h"

#include "host/host_services.h"
#include "host/memory_ops.h"

namespace urldb {

void FileSource::setPath(const uint16_t* utf16Path) {
  uint32_t n = 0;
  while (n < URLDB_PATH_UNITS - 1 && utf16Path[n] != 0) {
    path[n] = utf16Path[n];
    ++n;
  }
  path[n] = 0;
}

namespace {
bool samePath(const uint16_t* a, const uint16_t* b) {
  // Stops at the terminator, because setPath leaves units of an earlier, longer path behind it.
  for (uint32_t i = 0; i < URLDB_PATH_UNITS; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}
}  // namespace

const uint8_t* FileSource::acquire(uint64_t* length) {
  if (useCount != 0) {
    if (!samePath(path, heldPath)) return nullptr;
    ++useCount;
    *length = fileLength;
    return fileBuffer;
  }
  if (!host::hasService()) return nullptr;

  void* handle = nullptr;
  if (host::fileOpen(path, &handle) != 0 || handle == nullptr) return nullptr;

  uint64_t size = 0;
  if (host::fileLength(handle, &size) != 0 || size == 0) {
    host::fileClose(handle);
    return nullptr;
  }

  fileLength = size;
  fileBuffer = static_cast<uint8_t*>(host::allocate(size));
  if (fileBuffer == nullptr) {
    fileLength = 0;
    host::fileClose(handle);
    return nullptr;
  }

  uint64_t bytesRead = 0;
  // A failed read becomes a count that cannot match, so it takes the same cleanup as a short read.
  if (host::fileRead(handle, fileBuffer, fileLength, &bytesRead) != 0) bytesRead = ~uint64_t{0};
  if (bytesRead != fileLength) {
    host::release(fileBuffer);
    fileBuffer = nullptr;
    fileLength = 0;
    host::fileClose(handle);
    return nullptr;
  }

  host::fileClose(handle);
  copyBytes(heldPath, path, sizeof heldPath);
  useCount = 1;
  *length = fileLength;
  return fileBuffer;
}

void FileSource::release() {
  if (useCount == 0) return;
  if (--useCount != 0) return;
  host::release(fileBuffer);
  fileBuffer = nullptr;
  fileLength = 0;
}

}  // namespace urldb
