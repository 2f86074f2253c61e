/*
 * Shows what a module carries and how it answers, without judging the answers. The container's
 * sections are listed first, then the module is started, and each kind is loaded twice, once
 * parsed and once raw, with a line for each load. For a load that succeeds, the published pointer
 * is traced back to the container section whose bytes it lies in. Loads that fail are reported as
 * results and do not end the run; only a failed start does.
 */
#include <cstdio>
#include <iostream>
#include <sstream>

#include "cli/commands.h"
#include "cli/container_report.h"
#include "cli/database_options.h"
#include "cli/printable.h"
#include "cli/table_records.h"
#include "hosting/module_host.h"

namespace urldb::cli {

namespace {

// Names a result code for people; a code outside the list prints "?", and the callers print the
// number beside it.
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

// Where a published pointer leads: into which section's bytes, or elsewhere.
std::string placeOf(const hosting::ModuleHost& host, const void* p) {
  if (p == nullptr) return "null";
  const auto* b = static_cast<const uint8_t*>(p);
  // Sections are tried in rising id and the first match decides. The range is half open: in a
  // section of 100 bytes, +99 is still inside and the address after it is not.
  for (uint32_t id = 1; id <= 8; ++id) {
    const auto s = host.section(id);
    if (!s.empty() && b >= s.data() && b < s.data() + s.size()) {
      return "section " + std::to_string(id) + " +" + std::to_string(b - s.data());
    }
    // An empty section has no bytes for the range test to match, so it is recognised by its start
    // address alone.
    if (s.empty() && b == s.data()) return "section " + std::to_string(id) + " (empty)";
  }
  // Reached by elimination: the pointer is not null and lies in none of the sections 1 to 8.
  return "module record";
}

// Loads one kind in one mode, reports what it answers and publishes, and
// unloads it again.
void reportLoad(hosting::ModuleHost& host, int32_t kind, bool raw) {
  const uint32_t r = raw ? host.loadRaw(kind) : host.load(kind);
  char line[200];
  std::snprintf(line, sizeof line, "  kind %d %-6s  %4u %-10s", kind, raw ? "raw" : "parsed", r,
                resultName(r));
  std::cout << line;
  // Collected apart because the table fields are printed while the kind's own line is still open;
  // they follow after its newline.
  std::ostringstream record;  // the fields of a table kind's record, below the line
  if (r == URLDB_OK) {
    ViewDescriptor d{};
    d.descriptorVersion = 3;
    const uint32_t a = host.acquire(kind, &d);
    if (a == URLDB_OK) {
      std::snprintf(line, sizeof line,
                    "  formatVersion %u  dataVersion %u  loaded %u  rawSize %u  dataPointer ",
                    d.formatVersion, d.dataVersion, d.loaded, d.rawSize);
      std::cout << line << placeOf(host, d.dataPointer);
      // Only a parsed load has its record printed field by field. This has to come before the
      // release, as it reads through the published pointer.
      if (!raw) printTableRecord(record, kind, d.dataPointer, "      ");
      host.release(&d);
    } else {
      std::cout << "  acquire answers " << a << " (" << resultName(a) << ")";
    }
    // Undoes the load even if the acquire failed, so the next load of this kind does not start
    // with this one still in place.
    host.unload(kind);
  }
  std::cout << "\n" << record.str();
}

int runInfo(const Arguments& args) {
  const std::string modulePath = modulePathOf(args);
  const auto owned = openModuleHost(args);
  hosting::ModuleHost& host = *owned;
  std::cout << "module  " << printable(modulePath) << "\n";
  // The container is listed before the start, so its sections are shown even for a module that
  // then fails to start.
  if (host.hasContainer()) {
    std::cout << "container " << printable(host.containerOrigin()) << ", " << host.containerBytes().size()
              << " bytes, " << host.containerSections().size() << " sections\n";
    printSections(std::cout, host.containerSections());
  } else {
    std::cout << "container none (the module carries no database container)\n";
  }

  const uint32_t started = host.start();
  std::cout << "start   " << started << " (" << resultName(started) << ")\n";
  if (started != URLDB_OK) return failure(modulePath + ": the module does not start");
  const uint32_t ready = host.ready();
  std::cout << "ready   " << ready << " (" << resultName(ready) << ")\n";
  std::cout << "loads\n";
  for (int32_t kind = 0; kind < URLDB_KIND_COUNT; ++kind) {
    // The parsed load is unloaded inside reportLoad before the raw one begins, so the two answers
    // do not overlap.
    reportLoad(host, kind, false);
    reportLoad(host, kind, true);
  }
  host.stop();
  return 0;
}

}  // namespace

const Command& infoCommand() {
  static const Command command{
      "info",
      "list the container and what every load answers",
      withDatabaseOptions({}),
      "",
      0,
      runInfo,
      "Prints the module's path, the container's sections (size, offset, CRC-32), the answers of\n"
      "start and ready, and for every kind what a parsed and a raw load answer and publish.\n",
  };
  return command;
}

}  // namespace urldb::cli
