// Kind 3: the block header of section 2.
//
// The section begins with a header ("#URSYSBIN") in the byte order that its
// mark announces: a mark reading 1234 is in host byte order, any other mark
// is the other order. The header describes five blocks by offset and length.
// A parsed load brings the header into host byte order where it lies, in the
// bytes the source lends (so the host must lend section 2 writable whenever
// its header needs converting), and publishes a BlockHeaderRecord with
// pointers to blocks 0, 1 and 3. Only the 99 header bytes are touched.
// Blocks 2 and 4 are converted with the rest of the header and not checked:
// the module never points at them, and the format lets them hold anything.
#pragma once

#include <stdint.h>

#include "urldb/abi.h"
#include "views/database_view.h"

namespace urldb {

// Results of parseBlockHeader (0 is success).
enum : int32_t {
  kBlockHeaderNoBytes = -1,       // no record, no bytes, or a length of 0
  kBlockHeaderMalformed = -5,     // shorter than 106 bytes, or not "#URSYSBIN"
  kBlockHeaderBlockOutside = -6,  // block 0, 1 or 3 (non-zero offset) reaches past the section
};

// The section must hold at least this many bytes.
inline constexpr uint64_t kBlockHeaderMinimumSize = 106;

// Checks the header, converts it in place when its mark does not read 1234
// (afterwards the mark is 1234 whatever it held, so parsing the same bytes
// again converts nothing) and
// fills the record. On -5 or -6 base keeps its value, the other fields are
// zero and the bytes are left as they were: every check runs before the
// conversion. A block whose offset is 0 is no block, whatever its length.
int32_t parseBlockHeader(::BlockHeaderRecord* record, uint8_t* bytes, uint64_t length);

class BlockHeaderView final : public DatabaseView {
 public:
  explicit BlockHeaderView(ByteSource& source) : DatabaseView(source) {}

  // Publishes the record with the converted header's formatVersion and
  // dataVersion. The section stays acquired, converted, until the unload.
  bool loadParsed() override;
  void unloadParsed() override { commonUnloadRaw(); }
  bool loadRaw() override { return commonLoadRaw(); }
  void unloadRaw() override { commonUnloadRaw(); }

  ::BlockHeaderRecord record{};
};

}  // namespace urldb
