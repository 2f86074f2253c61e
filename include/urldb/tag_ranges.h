/* Tag ranges: how a rule database gives a tag to more rule ids than its
 * record table can hold.
 *
 * The record table of section 7 holds at most 65,535 (ruleId, tag) records.
 * A database whose key table holds the marker key URLDB_TAG_RANGES_KEY reads
 * its records as ranges instead: sorted by ruleId, each record (R, T) gives
 * tag T to every id from R up to the next record's ruleId - 1, and the last
 * record to every id from R up to 0xFFFFFFFF. An id below the first record
 * has no tag. Without the marker every record is exact: an id has a tag only
 * when a record names it.
 *
 * The module itself treats the key table and the tags as data; only callers
 * (the SDK's tagOf, match drivers) apply this reading. */
#ifndef URLDB_TAG_RANGES_H
#define URLDB_TAG_RANGES_H

/* "URLDBTGR" as a little-endian u64. */
#define URLDB_TAG_RANGES_KEY 0x52475442444C5255ull

#endif /* URLDB_TAG_RANGES_H */
