#include "sources/section_source.h"

#include "host/host_services.h"

namespace urldb {

const uint8_t* SectionSource::acquire(uint64_t* length) {
  if (useCount == 0) {
    if (!host::hasSection()) return nullptr;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (host::sectionGet(hostHandle, sectionId(), &data, &size) != 0) return nullptr;
    // A host that reports success but lends no bytes has lent nothing: held
    // as a success, the count would stay up with nothing to publish.
    if (data == nullptr) return nullptr;
    sectionData = data;
    sectionSize = size;
  }
  ++useCount;
  *length = sectionSize;
  return sectionData;
}

void SectionSource::release() {
  if (useCount == 0) return;
  if (--useCount != 0) return;
  host::sectionPut(hostHandle, sectionData);
  sectionData = nullptr;
  sectionSize = 0;
}

}  // namespace urldb
