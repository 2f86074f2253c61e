/*
 * Formats each verified section as one aligned text line; the closing "ok" is fixed text that
 * rests on the caller's earlier check.
 */
#include "cli/container_report.h"

#include <cstdio>


namespace urldb::cli {

void printSections(std::ostream& out, const std::vector<dbtools::ContainerSection>& sections) {
  for (const auto& s : sections) {
    char line[160];
    std::snprintf(line, sizeof line, "  section %u  size %9zu  offset %9u  crc 0x%08x  ok\n",
                  s.sectionId, s.payload.size(), s.offset, s.crc);
    out << line;
  }
}

}  // namespace urldb::cli
