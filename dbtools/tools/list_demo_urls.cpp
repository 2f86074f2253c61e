// Prints the sample URLs of the default database's demonstration rules, the
// URLs each rule must hit and its near misses, one a line, each once, in
// the order the rules list them: list_demo_urls > FILE.
#include <iostream>
#include <set>
#include <string>

#include "dbtools/demo_rules.h"

int main(int argc, char**) {
  if (argc != 1) {
    std::cerr << "usage: list_demo_urls\n";
    return 2;
  }
  std::set<std::string> seen;
  for (const urldb::dbtools::DemoRule& rule : urldb::dbtools::demoRuleSet().rules) {
    for (const auto* urls : {&rule.hits, &rule.misses}) {
      for (const std::string& url : *urls) {
        if (seen.insert(url).second) std::cout << url << "\n";
      }
    }
  }
  return std::cout ? 0 : 1;
}
