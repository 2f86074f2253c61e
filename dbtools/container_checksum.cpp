#include "dbtools/container_checksum.h"

#include <zlib.h>

namespace urldb::dbtools {

uint32_t containerCrc32(std::span<const uint8_t> bytes) {
  return uint32_t(crc32_z(0, bytes.data(), bytes.size()));
}

}  // namespace urldb::dbtools
