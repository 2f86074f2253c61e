/*
 * One call checksums the whole span from a start value of 0, so an empty span yields 0 with either
 * library.
 */
#include "dbtools/container_checksum.h"

#if defined(URLDB_CRC32_LIBDEFLATE)
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace urldb::dbtools {

uint32_t containerCrc32(std::span<const uint8_t> bytes) {
#if defined(URLDB_CRC32_LIBDEFLATE)
  return uint32_t(libdeflate_crc32(0, bytes.data(), bytes.size()));
#else
  return uint32_t(crc32_z(0, bytes.data(), bytes.size()));
#endif
}

}  // namespace urldb::dbtools
