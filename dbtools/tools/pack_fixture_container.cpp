// Writes the fixture database as a container file: pack_fixture_container OUT.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "dbtools/container.h"
#include "dbtools/fixture_database.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pack_fixture_container OUTPUT\n";
    return 2;
  }
  const std::string out = argv[1];
  const std::string partial = out + ".partial";
  const auto bytes = urldb::dbtools::packContainer(urldb::dbtools::fixtureSectionPayloads());
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!file) {
      std::cerr << "pack_fixture_container: cannot write " << partial << "\n";
      return 1;
    }
  }
  if (std::rename(partial.c_str(), out.c_str()) != 0) {
    std::cerr << "pack_fixture_container: cannot rename " << partial << " to " << out << "\n";
    return 1;
  }
  return 0;
}
