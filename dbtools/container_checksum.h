// The CRC-32 that seals the database container's header, table and
// payloads (the common reflected CRC-32, polynomial 0xEDB88320, as
// hashing/crc32.h inside the module computes it), through a library that
// checks the 7 MB default container more than ten times faster than a
// byte-at-a-time table: libdeflate on Linux, zlib on Windows (see
// dbtools/CMakeLists.txt).
#pragma once

#include <cstdint>
#include <span>

namespace urldb::dbtools {

uint32_t containerCrc32(std::span<const uint8_t> bytes);

}  // namespace urldb::dbtools
