// The rule database loader: section 7 ("URSYSRLDB") into a ::RuleDatabase.
//
// Section layout (little-endian, no padding): magic "URSYSRLDB",
// formatVersion u16 (1 or 2, read alike), dataVersion u16, keyCount u16,
// recordCount u16, keyCount u64 keys, recordCount records of ruleId u32 +
// tag u8, rootCount u8, then rootCount node records. Bytes after the last
// root record are ignored. The database holds no pointer into the section.
#pragma once

#include <stdint.h>

#include "urldb/abi.h"

namespace urldb {

// Result codes of parseRuleDatabase (there is no -6 and no -12).
enum RuleDatabaseResult : int32_t {
  kRuleDbOk = 0,
  kRuleDbNoBytes = -1,
  kRuleDbTooShortForMagic = -2,
  kRuleDbBadMagic = -3,
  kRuleDbNoFormatVersion = -4,
  kRuleDbBadFormatVersion = -5,
  kRuleDbNoDataVersion = -7,
  kRuleDbNoKeyCount = -8,
  kRuleDbNoRecordCount = -9,
  kRuleDbKeyTableTruncated = -10,
  kRuleDbNoMemoryForKey = -11,
  kRuleDbNoRuleId = -13,
  kRuleDbNoTag = -14,
  kRuleDbNoMemoryForRecord = -15,
  kRuleDbNoRootCount = -16,
  kRuleDbNoMemoryForRoots = -17,
  kRuleDbBadRoot = -18,
};

// Fills an all-zero database from the section's bytes. 0 or a code above.
// On failure the database keeps what was filled so far (a root that could
// not be read stays null, as do those after it) and must still be released
// with destroyRuleDatabase. A recordCount of 0 succeeds at once with no
// roots; a rootCount of 0 leaves roots null.
int32_t parseRuleDatabase(::RuleDatabase* database, const uint8_t* bytes, uint64_t size);

// Releases a database in host memory (possibly partly filled) with its
// roots, their trees, the root array, both sets' elements and itself.
void destroyRuleDatabase(::RuleDatabase* database);

// Comparisons of the two sets' elements.
int32_t compareKeyElements(const ::OrderedSetElement* inTree, const ::OrderedSetElement* probe);
int32_t compareRuleRecords(const ::OrderedSetElement* inTree, const ::OrderedSetElement* probe);

}  // namespace urldb
