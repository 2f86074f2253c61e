// The tools' reader of section 7 on arbitrary bytes: it decodes or throws
// its one-line DecodeError, nothing else; what it decodes encodes back to
// the very bytes it was read from. (A section with no records ends after
// its tables, where the encoder still writes a root count of 0.)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "dbtools/rule_database_decoder.h"
#include "dbtools/section_encoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace urldb::dbtools;
  DecodedRuleDatabase db;
  try {
    db = decodeRuleDatabase(std::span(data, size));
  } catch (const DecodeError& e) {
    if (std::string(e.what()).find('\n') != std::string::npos) std::abort();
    return 0;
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
