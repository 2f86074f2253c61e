// A signature file named on the command line, checked before it goes to the
// module's own file load, which answers every fault with one result code.
#pragma once

#include <string>

namespace urldb::cli {

// True when the module would keep only part of the path (259 UTF-16
// units at most) and so read another file.
bool signaturePathTooLong(const std::string& file);

// Why `file` cannot be loaded: "'FILE' does not exist", "'FILE' is not a
// regular file" (a directory, a device); "" when it may be.
std::string signatureFileProblem(const std::string& file);

}  // namespace urldb::cli
