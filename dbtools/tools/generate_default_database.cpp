// Writes the default database container to the file named on the command
// line. The build runs it whenever the generator's sources change.
//
// The file is replaced whole (files/file_replacing.h): an interrupted run
// never leaves a partial container that looks up to date, and two builds
// writing into one folder never share a temporary file.
#include <exception>
#include <iostream>
#include <string>

#include "dbtools/default_database.h"
#include "files/file_replacing.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << (argc > 0 ? argv[0] : "generate_default_database")
              << " OUTPUT\n";
    return 2;
  }
  try {
    const std::vector<uint8_t> container = urldb::dbtools::generateDefaultContainer();
    std::string error;
    if (!urldb::files::replaceFile(argv[1], container, error)) {
      std::cerr << "generate_default_database: " << error << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "generate_default_database: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
