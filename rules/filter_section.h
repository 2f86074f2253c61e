// Section 7 of imported filter lists: the trees with their entries in the
// order the module writes them back, and one record per rule id.
#pragma once

#include <string>

#include "dbtools/section_encoders.h"
#include "rules/list_import.h"

namespace urldb::rules {

// Settles the entry order of `lists.roots` in place and encodes the
// section; false with `error` set when the rules do not fit a section.
bool encodeFilterSection(ImportedLists& lists, dbtools::Bytes& out, std::string& error);

}  // namespace urldb::rules
