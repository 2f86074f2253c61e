// Writes the default database container to the file named on the command
// line. The build runs it whenever the generator's sources change.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "dbtools/default_database.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << (argc > 0 ? argv[0] : "generate_default_database")
              << " OUTPUT\n";
    return 2;
  }
  const std::string path = argv[1];
  try {
    const std::vector<uint8_t> container = urldb::dbtools::generateDefaultContainer();
    // Written beside the target and renamed, so an interrupted run never
    // leaves a partial container that looks up to date.
    const std::string partial = path + ".partial";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(container.data()), std::streamsize(container.size()));
      if (!out) {
        std::cerr << "generate_default_database: cannot write " << partial << "\n";
        return 1;
      }
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
      std::cerr << "generate_default_database: cannot rename " << partial << " to " << path << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "generate_default_database: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
