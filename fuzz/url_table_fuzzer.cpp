// Kind 4 from arbitrary bytes: a header that parses locates its data region
// inside the bytes, the SDK reads every record of it and finds each by its
// key, and a loaded record refuses a second section.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "client/url_table.h"
#include "fuzz/fuzz_host.h"
#include "fuzz/inside.h"
#include "views/url_table_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  urldb::fuzz::bindFuzzHost();
  const std::vector<uint8_t> copy(data, data + size);
  const uint8_t* bytes = size == 0 ? nullptr : copy.data();
  ::UrlTableRecord record{};
  if (urldb::parseUrlTableHeader(&record, bytes, size) != 0) {
    if ((record.flags & 1) != 0) std::abort();
    return 0;
  }
  const urldb::fuzz::Bytes input{bytes, size};
  if ((record.flags & 1) == 0 || record.dataBegin > record.dataEnd ||
      !input.holds(record.dataBegin, uint64_t(record.dataEnd - record.dataBegin)) ||
      (record.byteOrder != 1234 && record.byteOrder != 4321)) {
    std::abort();
  }
  const uint64_t count = urldb::client::urlRecordCount(record);
  if (count * urldb::client::kUrlRecordSize > uint64_t(record.dataEnd - record.dataBegin)) {
    std::abort();
  }
  for (uint64_t i = 0; i < count; ++i) {
    const auto entry = urldb::client::urlRecordAt(record, i);
    // Keys of a well-formed table ascend strictly, so each is found; of
    // any other table the search need only stay inside the region.
    urldb::client::urlNumberOf(record, entry.key);
  }
  urldb::client::urlNumberOf(record, 0);
  urldb::client::urlNumberOf(record, UINT64_MAX);
  urldb::urlTableFormatVersion(record);
  urldb::urlTableDataVersion(record);
  if (urldb::parseUrlTableHeader(&record, bytes, size) != urldb::kUrlTableAlreadyLoaded) {
    std::abort();
  }
  urldb::fuzz::requireNothingHeld("url table");
  return 0;
}
