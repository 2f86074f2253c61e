// Lends the payload of one database section, fetched from the host with
// code 3032 on the first acquire and given back with 3033 on the last
// release. Section bytes are the host's and are never copied.
#pragma once

#include <stdint.h>

#include "sources/byte_source.h"

namespace urldb {

class SectionSource final : public ByteSource {
 public:
  SectionSource(uint32_t index, uintptr_t hostHandle) : hostHandle(hostHandle), index(index) {}

  const uint8_t* acquire(uint64_t* length) override;
  void release() override;

  uint32_t sectionId() const { return index + 1; }

  uintptr_t hostHandle;
  uint32_t index;  // 0 to 7
  const uint8_t* sectionData = nullptr;
  uint32_t sectionSize = 0;
};

}  // namespace urldb
