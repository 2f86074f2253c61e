// The filter-list and hosts importers on arbitrary bytes: every line is
// compiled or skipped with a one-line reason, ids run from 1 without gaps
// and each has its map entry, and the section built from what compiled
// loads in the module's own reader with nothing left held.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/verdict.h"
#include "fuzz/fuzz_host.h"
#include "host/host_services.h"
#include "rules/filter_section.h"
#include "rules/list_import.h"
#include "rules/rule_map.h"
#include "ruletree/rule_database.h"

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "filter list fuzzer: %s\n", what);
    std::abort();
  }
}

void importAndLoad(urldb::rules::ListFormat format, std::string_view text) {
  urldb::rules::ListImporter importer;
  importer.addList(format, "fuzz.txt", text);
  urldb::rules::ImportedLists lists = importer.finish();
  require(lists.records.size() == lists.map.size(), "a rule without its map entry");
  for (size_t i = 0; i < lists.records.size(); ++i) {
    require(lists.records[i].ruleId == i + 1 && lists.map[i].id == i + 1, "rule ids not 1, 2, ...");
    require(urldb::client::verdictKind(lists.records[i].tag) != 0, "a rule without a verdict tag");
  }
  for (const urldb::rules::SkippedLine& s : lists.skipped)
    require(s.reason.detail.find('\n') == std::string::npos && !s.reason.detail.empty(), "a reason not one line");
  require(lists.summary().find('\n') == std::string::npos, "a summary not one line");

  // The map reads back as written.
  std::string error;
  const std::string mapText = urldb::rules::formatRuleMap(lists.map);
  const std::optional<urldb::rules::RuleMap> map = urldb::rules::parseRuleMap(mapText, error);
  require(map && map->entries().size() == lists.map.size(), "the rule map does not read back");
  for (const urldb::rules::RuleMapEntry& e : lists.map) require(*map->find(e.id) == e, "a map entry changed");

  urldb::dbtools::Bytes section;
  if (!urldb::rules::encodeFilterSection(lists, section, error)) {
    std::fprintf(stderr, "filter list fuzzer: the section does not build: %s\n", error.c_str());
    std::abort();
  }
  urldb::fuzz::bindFuzzHost();
  auto* db = static_cast<::RuleDatabase*>(urldb::host::allocateZeroed(sizeof(::RuleDatabase)));
  require(db != nullptr, "no memory");
  const int32_t result = urldb::parseRuleDatabase(db, section.data(), section.size());
  urldb::destroyRuleDatabase(db);
  urldb::fuzz::requireNothingHeld("filter list");
  require(result == urldb::kRuleDbOk, "the module refuses the built section");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  importAndLoad(urldb::rules::ListFormat::adblock, text);
  importAndLoad(urldb::rules::ListFormat::hosts, text);
  return 0;
}
