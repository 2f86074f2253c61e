// Kind 4 from arbitrary bytes: a header that parses locates its data region
// inside the bytes, and a loaded record refuses a second section.
#include <cstdint>
#include <cstdlib>
#include <vector>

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
  urldb::urlTableFormatVersion(record);
  urldb::urlTableDataVersion(record);
  if (urldb::parseUrlTableHeader(&record, bytes, size) != urldb::kUrlTableAlreadyLoaded) {
    std::abort();
  }
  urldb::fuzz::requireNothingHeld("url table");
  return 0;
}
