/*
 * Moves a source's count and bytes into an object of their own, which then answers for the
 * outstanding releases. Both takeFrom overloads build that object through holding() before they
 * clear the source, so a failure changes nothing. The last release gives the bytes back by the
 * route that fits their origin, then frees the object.
 */
#include "sources/retired_lend.h"

#include <new>

#include "host/host_services.h"
#include "sources/file_source.h"
#include "sources/section_source.h"

namespace urldb {

RetiredLend* RetiredLend::holding(uint64_t useCount, const uint8_t* data, uint64_t length) {
  if (useCount == 0) return nullptr;
  void* memory = host::allocate(sizeof(RetiredLend));
  if (memory == nullptr) return nullptr;
  // Built in place in the host's block, so release() hands that block back to the host instead of
  // using delete.
  RetiredLend* lend = new (memory) RetiredLend();
  lend->useCount = useCount;
  lend->data_ = data;
  lend->length_ = length;
  return lend;
}

RetiredLend* RetiredLend::takeFrom(SectionSource& source) {
  RetiredLend* lend = holding(source.useCount, source.sectionData, source.sectionSize);
  if (lend == nullptr) return nullptr;
  lend->hostHandle_ = source.hostHandle;
  source.useCount = 0;
  source.sectionData = nullptr;
  source.sectionSize = 0;
  return lend;
}

RetiredLend* RetiredLend::takeFrom(FileSource& source) {
  RetiredLend* lend = holding(source.useCount, source.fileBuffer, source.fileLength);
  if (lend == nullptr) return nullptr;
  lend->fileBuffer_ = true;
  source.useCount = 0;
  source.fileBuffer = nullptr;
  source.fileLength = 0;
  source.heldPath[0] = 0;
  return lend;
}

const uint8_t* RetiredLend::acquire(uint64_t* length) {
  ++useCount;
  *length = length_;
  return data_;
}

void RetiredLend::release() {
  if (useCount == 0) return;
  if (--useCount != 0) return;
  if (fileBuffer_) {
    host::release(const_cast<uint8_t*>(data_));
  } else {
    host::sectionPut(hostHandle_, data_);
  }
  // Has to come last: data_ and hostHandle_ lie in this block.
  host::release(this);
}

}  // namespace urldb
