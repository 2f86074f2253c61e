/*
 * Keeps the descriptor fields in step with what a view holds: a raw load points them at the
 * source's own bytes, a parsed load at a record the derived view built.
 */
#include "views/database_view.h"

#include "host/host_services.h"

namespace urldb {

void DatabaseView::destroy(uint32_t flags) {
  // No destructor runs here; with bit 0 set, the view must not be touched afterwards.
  if ((flags & 1) != 0) host::release(this);
}

bool DatabaseView::commonLoadRaw() {
  uint64_t length = 0;
  const uint8_t* bytes = source->acquire(&length);
  if (bytes == nullptr) return false;
  dataPointer = bytes;
  formatVersion = 0;
  dataVersion = 0;
  loaded = 1;
  rawSize = static_cast<uint32_t>(length);
  return true;
}

void DatabaseView::commonUnloadRaw() {
  clearPublished();
  source->release();
}

void DatabaseView::publishParsed(const void* data, uint32_t format, uint32_t version) {
  dataPointer = data;
  formatVersion = format;
  dataVersion = version;
  loaded = 1;
  rawSize = 0;
}

void DatabaseView::clearPublished() {
  dataPointer = nullptr;
  formatVersion = 0;
  dataVersion = 0;
}

}  // namespace urldb
