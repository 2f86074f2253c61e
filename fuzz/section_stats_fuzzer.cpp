// The statistics of `urldb stats` on arbitrary payloads: the first byte
// names the section (any value, not only 1 to 8), the rest is its payload.
// Every payload gives figures, never an exception, and a payload that
// cannot be read gives one "error" figure of one line.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "dbtools/section_stats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t sectionId = data[0];
  const auto figures = urldb::dbtools::measureSection(sectionId, std::span(data + 1, size - 1));
  int errors = 0;
  for (const auto& figure : figures) {
    if (figure.name.empty() || figure.value.find('\n') != std::string::npos) std::abort();
    if (figure.name == "error") ++errors;
  }
  if (errors > 1) std::abort();
  urldb::dbtools::formatFigures(figures);
  return 0;
}
