// Writes the fixture database as a container file: pack_fixture_container
// OUT. The file is replaced whole (files/file_replacing.h).
#include <iostream>
#include <string>

#include "dbtools/container.h"
#include "files/file_replacing.h"
#include "dbtools/fixture_database.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pack_fixture_container OUTPUT\n";
    return 2;
  }
  const auto bytes = urldb::dbtools::packContainer(urldb::dbtools::fixtureSectionPayloads());
  std::string error;
  if (!urldb::files::replaceFile(argv[1], bytes, error)) {
    std::cerr << "pack_fixture_container: " << error << "\n";
    return 1;
  }
  return 0;
}
