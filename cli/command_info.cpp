#include <iostream>

#include "cli/commands.h"
#include "hosting/module_host.h"

namespace urldb::cli {

namespace {
const char* resultName(uint32_t r) {
  switch (r) {
    case URLDB_OK: return "ok";
    case URLDB_NOT_LOADED: return "not loaded";
    case URLDB_UNKNOWN_CODE: return "unknown code";
    case URLDB_START_FAILED: return "start failed";
    case URLDB_BAD_ARGUMENT: return "bad argument";
    case URLDB_NOT_STARTED: return "not started";
    default: return "?";
  }
}
}  // namespace

int runInfo(const std::vector<std::string>& args) {
  std::string modulePath = defaultModulePath();
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--module" && i + 1 < args.size()) {
      modulePath = args[++i];
    } else {
      return usageError("info: unexpected argument '" + args[i] + "'");
    }
  }
  hosting::ModuleHost host(modulePath);
  const uint32_t started = host.start();
  std::cout << "module  " << modulePath << "\n";
  std::cout << "start   " << started << " (" << resultName(started) << ")\n";
  if (started != 0) return 1;
  const uint32_t ready = host.ready();
  std::cout << "ready   " << ready << " (" << resultName(ready) << ")\n";
  for (int32_t kind = 0; kind < URLDB_KIND_COUNT; ++kind) {
    for (int raw = 0; raw < 2; ++raw) {
      const uint32_t r = raw ? host.loadRaw(kind) : host.load(kind);
      std::cout << "kind " << kind << (raw ? " raw    " : " parsed ") << r << " (" << resultName(r)
                << ")";
      if (r == 0) {
        ViewDescriptor d{};
        d.descriptorVersion = 3;
        host.acquire(kind, &d);
        std::cout << "  formatVersion " << d.formatVersion << "  dataVersion " << d.dataVersion
                  << "  rawSize " << d.rawSize;
        host.release(&d);
        host.unload(kind);
      }
      std::cout << "\n";
    }
  }
  host.stop();
  return 0;
}

}  // namespace urldb::cli
