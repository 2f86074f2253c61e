// The published records of the table kinds (0, 3, 4) as `name value` lines,
// for the commands that show them.
#pragma once

#include <ostream>
#include <string>

#include "urldb/abi.h"

namespace urldb::cli {

// Each line starts with `indent`.
void printSignatureRecord(std::ostream& out, const SignatureTableRecord& record,
                          const std::string& indent = "");
void printBlockHeaderRecord(std::ostream& out, const BlockHeaderRecord& record,
                            const std::string& indent = "");
void printUrlTableRecord(std::ostream& out, const UrlTableRecord& record,
                         const std::string& indent = "");

// The record of a parsed load of kind 0, 3 or 4; nothing for another kind.
void printTableRecord(std::ostream& out, int32_t kind, const void* record,
                      const std::string& indent = "");

}  // namespace urldb::cli
