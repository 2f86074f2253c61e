// Section 7 of imported filter lists, through the one section builder
// (rules/rule_section.h): exact records up to 65,535 rules, tag ranges
// past them (the importer numbers rules grouped by tag).
#pragma once

#include <string>

#include "dbtools/section_encoders.h"
#include "rules/list_import.h"

namespace urldb::rules {

// Encodes the section, taking `lists.roots` away; false with `error` set
// when the rules do not fit a section.
bool encodeFilterSection(ImportedLists& lists, dbtools::Bytes& out, std::string& error);

}  // namespace urldb::rules
