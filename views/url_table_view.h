// Kind 4: the URL table header of section 3.
//
// A 42-byte header ("URSYSURDB") whose byte 9 selects the byte order of its
// numbers locates a data region inside the section. A parsed load checks the
// header and publishes a UrlTableRecord with the region's bounds and the
// section's byte order; callers read the region's records in that order. The
// section's bytes are read, never written, and nothing past the header is
// read.
#pragma once

#include <stdint.h>

#include "urldb/abi.h"
#include "views/database_view.h"

namespace urldb {

// Results of parseUrlTableHeader (0 is success).
enum : int32_t {
  kUrlTableNoBytes = -1,         // no record, no bytes, or a length of 0
  kUrlTableShort = -81,          // fewer than 42 bytes
  kUrlTableBadMagic = -82,       // not "URSYSURDB"
  kUrlTableBadByteOrder = -83,   // byte 9 is neither 0 nor 1
  kUrlTableBadFixedWords = -84,  // the u16 at 10 is not 0 or the u16 at 12 is not 1
  kUrlTableOffsetOutside = -87,  // dataOffset lies beyond the section's end
  kUrlTableRegionOutside = -88,  // the region runs past the section's end
  kUrlTableAlreadyLoaded = -91,  // the record already holds a section
};

// Checks the header and fills the record, which moves from empty to loaded
// (bit 0 of flags). A record that is still loaded is refused and left as it
// was. After any failure bit 0 of flags is clear.
int32_t parseUrlTableHeader(::UrlTableRecord* record, const uint8_t* bytes, uint64_t length);

// The header's formatVersion and dataVersion, read in the record's byteOrder.
// Only for a loaded record.
uint16_t urlTableFormatVersion(const ::UrlTableRecord& record);
uint16_t urlTableDataVersion(const ::UrlTableRecord& record);

class UrlTableView final : public DatabaseView {
 public:
  explicit UrlTableView(ByteSource& source) : DatabaseView(source) {}

  bool loadParsed() override;
  // Returns the record to its empty state (base and size stay) and releases
  // section 3.
  void unloadParsed() override;
  bool loadRaw() override { return commonLoadRaw(); }
  void unloadRaw() override { commonUnloadRaw(); }

  ::UrlTableRecord record{};
};

}  // namespace urldb
