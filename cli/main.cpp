#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "hosting/module_host.h"

int main(int argc, char** argv) {
  using urldb::cli::commands;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    std::cout << "usage: urldb COMMAND [ARGS]\n";
    for (const auto& c : commands()) std::cout << "  urldb " << c.usage << "\n";
    return args.empty() ? 2 : 0;
  }
  for (const auto& c : commands()) {
    if (args[0] == c.name) {
      try {
        return c.run(std::vector<std::string>(args.begin() + 1, args.end()));
      } catch (const urldb::hosting::HostError& e) {
        return urldb::cli::failure(e.what());
      } catch (const std::exception& e) {
        return urldb::cli::failure(e.what());
      }
    }
  }
  return urldb::cli::usageError("unknown command '" + args[0] + "' (try: urldb help)");
}
