// Small helpers the benchmark programs share.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace urldb::bench {

// The value of an environment variable, or null when it is unset or empty.
inline const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? value : nullptr;
}

// Kilobytes of the process's memory on transparent huge pages now (0
// where the system does not say).
inline long hugeKb() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  for (std::string line; std::getline(rollup, line);)
    if (line.rfind("AnonHugePages:", 0) == 0) return std::stol(line.substr(14));
  return 0;
}

}  // namespace urldb::bench
