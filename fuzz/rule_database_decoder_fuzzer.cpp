// The tools' reader of section 7 on arbitrary bytes: it decodes or throws
// its one-line DecodeError, nothing else; what it decodes encodes back to
// the very bytes it was read from (a section with no records ends after its
// tables, where the encoder still writes a root count of 0). It accepts
// exactly the sections the module loads, except that it reads any format
// version, so that the tools can show a section the module refuses.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "dbtools/rule_database_decoder.h"
#include "dbtools/section_encoders.h"
#include "fuzz/fuzz_host.h"
#include "host/host_services.h"
#include "ruletree/rule_database.h"

namespace {

int32_t moduleVerdict(const uint8_t* data, size_t size) {
  urldb::fuzz::bindFuzzHost();
  auto* db = static_cast<::RuleDatabase*>(urldb::host::allocateZeroed(sizeof(::RuleDatabase)));
  if (db == nullptr) std::abort();
  const int32_t result = urldb::parseRuleDatabase(db, size == 0 ? nullptr : data, size);
  urldb::destroyRuleDatabase(db);
  urldb::fuzz::requireNothingHeld("rule database decoder");
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace urldb::dbtools;
  const int32_t module = moduleVerdict(data, size);
  const bool compare = module != urldb::kRuleDbBadFormatVersion;
  DecodedRuleDatabase db;
  try {
    db = decodeRuleDatabase(std::span(data, size));
  } catch (const DecodeError& e) {
    if (std::string(e.what()).find('\n') != std::string::npos) std::abort();
    if (compare && module == urldb::kRuleDbOk) {
      std::fprintf(stderr, "the module loads a section the decoder refuses: %s\n", e.what());
      std::abort();
    }
    return 0;
  }
  if (compare && module != urldb::kRuleDbOk) {
    std::fprintf(stderr, "the decoder reads a section the module refuses with %d\n", module);
    std::abort();
  }
  if (db.end > size || db.rootsBegin > db.end) std::abort();
  const Bytes again = encodeRuleDatabase(
      {.formatVersion = db.formatVersion,
       .dataVersion = db.dataVersion,
       .keyCount = db.keyCount,
       .recordCount = db.recordCount},
      db.keys, db.records, db.roots, db.rootCount);
  const size_t expected = db.end + (db.recordCount == 0 ? 1 : 0);
  if (again.size() != expected || std::memcmp(again.data(), data, db.end) != 0) std::abort();
  return 0;
}
