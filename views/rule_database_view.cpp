/*
 * Parses the rule section into a heap-allocated database and publishes it under the versions found
 * in the parsed data. The view owns that database and destroys it on unload, before releasing the
 * section.
 */
#include "views/rule_database_view.h"

#include "host/host_services.h"
#include "ruletree/rule_database.h"

namespace urldb {

bool RuleDatabaseView::loadParsed() {
  uint64_t size = 0;
  const uint8_t* bytes = source->acquire(&size);
  if (bytes == nullptr) return false;
  auto* db = static_cast<::RuleDatabase*>(host::allocateZeroed(sizeof(::RuleDatabase)));
  if (db == nullptr) {
    source->release();
    return false;
  }
  // Only negative results count as failure; the database then goes through the same destroy call
  // as a loaded one.
  if (parseRuleDatabase(db, bytes, size) < 0) {
    // The code itself is not passed on: the caller of the load sees false.
    source->release();
    destroyRuleDatabase(db);
    database = nullptr;
    return false;
  }
  database = db;
  publishParsed(db, db->formatVersion, db->dataVersion);
  return true;
}

void RuleDatabaseView::unloadParsed() {
  clearPublished();
  if (database != nullptr) destroyRuleDatabase(database);
  database = nullptr;
  source->release();
}

}  // namespace urldb
