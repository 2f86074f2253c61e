// Pieces shared by the commands that look at a database container.
#pragma once

#include <ostream>
#include <vector>

#include "dbtools/container.h"

namespace urldb::cli {

// One line per section: id, size, offset, stored CRC-32 and whether the
// payload still has it. The sections come from a container the reader has
// verified (the host's, or dbtools::readContainer's verdict), so each CRC
// is taken as checked there, not computed again.
void printSections(std::ostream& out, const std::vector<dbtools::ContainerSection>& sections);

}  // namespace urldb::cli
