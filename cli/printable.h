// The command's messages quote input with the escaping that every message
// writer outside the module shares (text/printable.h).
#pragma once

#include "text/printable.h"

namespace urldb::cli {

using text::appendPrintable;
using text::inQuotes;
using text::printable;

}  // namespace urldb::cli
