// Kind 0 from arbitrary bytes, read as the view reads a section: header,
// then body. A table that parses must lie wholly inside the bytes.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_host.h"
#include "fuzz/inside.h"
#include "views/signature_table_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  urldb::fuzz::bindFuzzHost();
  constexpr size_t kHeaderSize = 34;
  if (size < kHeaderSize) {
    ::SignatureTableRecord record{};
    if (urldb::parseSignatureHeader(&record, data, static_cast<uint32_t>(size)) == 0) std::abort();
    return 0;
  }
  ::SignatureTableRecord record{};
  if (urldb::parseSignatureHeader(&record, data, static_cast<uint32_t>(size)) != 0) return 0;
  if (urldb::parseSignatureBody(&record, data + kHeaderSize,
                                static_cast<uint32_t>(size - kHeaderSize)) != 0) {
    return 0;
  }
  const urldb::fuzz::Bytes input{data, size};
  if (record.entryCount != 0) {
    if (!input.holds(record.entryTable, uint64_t{record.entryCount} * record.entrySize) ||
        !input.holds(record.payload, record.payloadSize)) {
      std::abort();
    }
  }
  urldb::fuzz::requireNothingHeld("signature table");
  return 0;
}
