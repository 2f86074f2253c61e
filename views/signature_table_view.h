// Kind 0: the signature table of section 1, or of a file loaded through 19703.
//
// The section is a 34-byte big-endian header ("RULDBBSIG") followed by a
// little-endian body: entryCount, the 8-byte entries, then the payload. The
// view checks the header, locates the entries and the payload and publishes
// a SignatureTableRecord that points into the source's bytes, which stay
// acquired while the view is loaded. Nothing is copied, scanned, allocated
// or written.
#pragma once

#include <stdint.h>

#include "urldb/abi.h"
#include "views/database_view.h"

namespace urldb {

// Results of the two parsers (0 is success).
enum : int32_t {
  kSignatureShortHeader = -1,      // fewer than 34 bytes (or no bytes at all)
  kSignatureBadMagic = -2,         // not "RULDBBSIG"
  kSignatureBadReservedByte = -3,  // byte 9 is not 0
  kSignatureBadReservedWord = -4,  // a reserved u32 is not 0
  kSignatureBadHeaderVersion = -5, // headerVersion is not 3
  kSignatureBadFormatVersion = -6, // formatVersion is not 2, 3 or 4
  kSignatureBadBody = -7,          // the body's length does not fit its entryCount
};

// Fills the record's header fields, in host byte order, from the first 34
// bytes and checks them in field order.
int32_t parseSignatureHeader(::SignatureTableRecord* record, const uint8_t* bytes,
                             uint32_t length);

// Reads the body (everything after the header). Either the empty form, a
// 4-byte body holding an entryCount of 0, which sets all five body fields to
// zero; or a body of at least 13 bytes with room for its entries and at least
// one payload byte.
int32_t parseSignatureBody(::SignatureTableRecord* record, const uint8_t* body, uint32_t length);

class SignatureTableView final : public DatabaseView {
 public:
  explicit SignatureTableView(ByteSource& source) : DatabaseView(source) {}

  // Publishes the record with the header's formatVersion and dataVersion.
  // Bytes longer than a u32 can count are refused: the record's sizes could
  // not describe them.
  bool loadParsed() override;
  void unloadParsed() override;
  bool loadRaw() override { return commonLoadRaw(); }
  void unloadRaw() override { commonUnloadRaw(); }

  ::SignatureTableRecord record{};
};

}  // namespace urldb
