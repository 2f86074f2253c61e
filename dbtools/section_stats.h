// Figures of each database section, measured from its bytes: header values,
// counts, sizes and the shape properties the default database promises
// (sorted tables, distinct numbers, rule tree depth and the like). The
// `urldb stats` command prints them; the tests compare them with the
// default database's targets.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace urldb::dbtools {

struct SectionFigure {
  uint32_t sectionId = 0;
  std::string name;   // lower camel case, e.g. "entryCount"
  std::string value;  // decimal numbers; "yes"/"no" for properties; lists comma separated
};

// The figures of one section's payload. An empty payload (an absent
// section) gives its size alone. A payload that cannot be read to its end
// gives the figures found so far and one named "error" with a one-line
// reason.
std::vector<SectionFigure> measureSection(uint32_t sectionId, std::span<const uint8_t> payload);

// "<sectionId> <name> <value>" per line.
std::string formatFigures(const std::vector<SectionFigure>& figures);

}  // namespace urldb::dbtools
