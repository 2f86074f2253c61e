// Lends the whole of one external database file, read with a single code-4
// request into one host block of exactly the file's length. The file is
// opened, read and closed within the first acquire; later acquires of the
// same path share the bytes already held until the last release frees them.
// An acquire while the bytes of another path are held fails (null): the
// held bytes are not that file's, and they cannot be dropped while their
// holder may still be read.
#pragma once

#include <stdint.h>

#include "sources/byte_source.h"
#include "urldb/abi.h"

namespace urldb {

class FileSource final : public ByteSource {
 public:
  FileSource() { path[0] = heldPath[0] = 0; }

  const uint8_t* acquire(uint64_t* length) override;
  void release() override;

  // Copies a zero-terminated UTF-16 path: fewer than 260 units whole, a
  // longer one cut to its first 259 units and terminated.
  void setPath(const uint16_t* utf16Path);

  uint16_t path[URLDB_PATH_UNITS];
  uint16_t heldPath[URLDB_PATH_UNITS];  // the path fileBuffer was read from
  uint8_t* fileBuffer = nullptr;
  uint64_t fileLength = 0;
};

}  // namespace urldb
