/*
 * Checks a signature path before it is loaded: its length in UTF-16 units, then what it names on
 * disk, with symbolic links followed.
 */
#include "cli/signature_file.h"

#include <filesystem>
#include <system_error>

#include "cli/printable.h"
#include "hosting/module_host.h"

namespace urldb::cli {

bool signaturePathTooLong(const std::string& file) { return hosting::utf16Of(file).size() >= URLDB_PATH_UNITS; }

std::string signatureFileProblem(const std::string& file) {
  std::error_code ec;
  // With ec passed, a failed lookup yields a status instead of throwing.
  const auto status = std::filesystem::status(file, ec);
  if (!std::filesystem::exists(status)) return inQuotes(file) + " does not exist";
  if (!std::filesystem::is_regular_file(status)) return inQuotes(file) + " is not a regular file";
  return {};
}

}  // namespace urldb::cli
