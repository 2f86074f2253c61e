// Kind 0 from arbitrary bytes, read as the view reads a section: header,
// then body. A table that parses must lie wholly inside the bytes, and the
// SDK's readers of it stay inside the payload whatever offsets the entries
// hold.
#include <cstdint>
#include <cstdlib>

#include "client/signature_table.h"
#include "fuzz/fuzz_host.h"
#include "fuzz/inside.h"
#include "views/signature_table_view.h"

namespace {

using namespace urldb::client;

// Returned items are held against the payload alone, a narrower bound than the whole input, so one
// that strays into the header aborts too.
void readThrough(const ::SignatureTableRecord& record, const urldb::fuzz::Bytes& input) {
  const urldb::fuzz::Bytes payload{record.payload, record.payloadSize};
  for (uint32_t i = 0; i < record.entryCount; ++i) {
    const SignatureEntry entry = signatureEntryAt(record, i);
    const EntryRange range = signatureRangeOf(record, entry.key);
    if (range.first > range.last || range.last > record.entryCount) std::abort();
    // An offset may give no item at all; only an item that is returned has to lie in the payload.
    if (const auto item = signatureItemBytes(record, entry.offset, 4)) {
      if (!payload.holds(item->data(), item->size())) std::abort();
    }
    if (const auto rest = signatureItemRest(record, entry.offset)) {
      if (!payload.holds(rest->data(), rest->size())) std::abort();
    }
    signatureItemNumber(record, entry.offset);
  }
  // The smallest and largest 32-bit keys aim at the two ends of the table, and they are still
  // looked up when it has no entries.
  for (const uint32_t key : {0u, 0xFFFFFFFFu}) signatureEntriesOf(record, key);
  (void)input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  urldb::fuzz::bindFuzzHost();
  constexpr size_t kHeaderSize = 34;
  if (size < kHeaderSize) {
    ::SignatureTableRecord record{};
    // Zero means parsed, so an input shorter than the header has to give a nonzero result.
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
    // The product is taken in 64 bits: 0x10000000 entries of 16 bytes make 2^32, which 32 bits
    // would wrap to 0, an empty range.
    if (!input.holds(record.entryTable, uint64_t{record.entryCount} * record.entrySize) ||
        !input.holds(record.payload, record.payloadSize)) {
      std::abort();
    }
  }
  readThrough(record, input);
  urldb::fuzz::requireNothingHeld("signature table");
  return 0;
}
