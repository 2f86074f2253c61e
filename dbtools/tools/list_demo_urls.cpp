// Prints the sample URLs of the default database's demonstration rules (the
// "expect" lines of resources/demonstration.rules: URLs each rule must hit
// and its near misses), one a line, each once, in the file's order:
// list_demo_urls > FILE.
#include <iostream>
#include <set>
#include <string>

#include "rules/demonstration_rules.h"

int main(int argc, char**) {
  if (argc != 1) {
    std::cerr << "usage: list_demo_urls\n";
    return 2;
  }
  try {
    std::set<std::string> seen;
    for (const urldb::rules::Expectation& e : urldb::rules::demonstrationRules().expectations) {
      if (seen.insert(e.url).second) std::cout << e.url << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "list_demo_urls: " << e.what() << "\n";
    return 1;
  }
  return std::cout ? 0 : 1;
}
