// Kind 3 from arbitrary bytes, parsed where they lie in a writable copy. A
// refusal leaves the bytes as they were; a header that parses has its
// blocks inside the bytes (as the SDK reads them, lengths included) and
// parses again without change.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/block_header.h"
#include "fuzz/fuzz_host.h"
#include "fuzz/inside.h"
#include "views/block_header_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  urldb::fuzz::bindFuzzHost();
  // An exact-size heap copy, so a read or write past the end is caught.
  std::vector<uint8_t> copy(data, data + size);
  uint8_t* bytes = size == 0 ? nullptr : copy.data();
  ::BlockHeaderRecord record{};
  if (urldb::parseBlockHeader(&record, bytes, size) != 0) {
    if (size != 0 && std::memcmp(bytes, data, size) != 0) std::abort();
    return 0;
  }
  const urldb::fuzz::Bytes input{bytes, size};
  for (const uint8_t* block : {record.block0, record.block1, record.block3}) {
    if (block != nullptr && !input.holds(block, 0)) std::abort();
  }
  for (uint32_t index = 0; index < urldb::client::kBlockHeaderBlocks + 1; ++index) {
    if (const auto block = urldb::client::blockOf(record, index)) {
      if (!input.holds(block->data(), block->size())) std::abort();
    }
  }
  urldb::client::blockHeaderFields(record);
  if (record.base != bytes || record.header != bytes || record.size != size) std::abort();
  const std::vector<uint8_t> converted = copy;
  ::BlockHeaderRecord again{};
  if (urldb::parseBlockHeader(&again, bytes, size) != 0 || copy != converted ||
      std::memcmp(&again, &record, sizeof record) != 0) {
    std::abort();
  }
  urldb::fuzz::requireNothingHeld("block header");
  return 0;
}
