#include "cli/container_report.h"

#include <cstdio>

#include "hashing/crc32.h"

namespace urldb::cli {

void printSections(std::ostream& out, const std::vector<dbtools::ContainerSection>& sections) {
  for (const auto& s : sections) {
    const uint32_t computed = crc32(s.payload.data(), s.payload.size());
    char line[160];
    std::snprintf(line, sizeof line, "  section %u  size %9zu  offset %9u  crc 0x%08x  %s\n",
                  s.sectionId, s.payload.size(), s.offset, s.crc,
                  computed == s.crc ? "ok" : "BAD");
    out << line;
  }
}

}  // namespace urldb::cli
