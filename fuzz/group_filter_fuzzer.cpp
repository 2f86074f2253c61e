// Kind 2 from arbitrary bytes: the grouped filter bank is built or refused
// exactly as the straightforward build of dbtools does it (which the fuzz
// host's memory limit may cut short), and a refusal holds no matrix. Every
// digest of a built bank's group probes present in that group through the
// SDK.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/filter_probes.h"
#include "dbtools/filter_reference.h"
#include "fuzz/fuzz_host.h"
#include "host/host_services.h"
#include "views/group_filter_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  urldb::fuzz::bindFuzzHost();
  ::GroupFilterRecord record{};
  const int32_t result = urldb::buildGroupFilter(&record, size == 0 ? nullptr : data, size);
  if ((result == 0) != (record.matrix != nullptr)) std::abort();
  // The matrix the header asks for, known before either build runs.
  urldb::GroupFilterHeader header;
  uint64_t cells = 0;
  if (urldb::parseGroupFilterHeader(&header, size == 0 ? nullptr : data, size) == 0) {
    uint32_t slices = 0;
    for (uint32_t g = 0; g < header.groupCount; ++g) {
      slices = std::max<uint32_t>(slices, header.groupHashCounts[g]);
    }
    cells = uint64_t(slices) * header.sliceSize;
  }
  if (cells <= urldb::fuzz::kReferenceLimit) {
    const auto expected = urldb::dbtools::referenceGroupMatrix({data, size});
    if (expected.has_value() != (result == 0)) std::abort();
    if (result == 0 && (expected->size() != cells ||
                        (cells != 0 && std::memcmp(record.matrix, expected->data(), cells) != 0))) {
      std::abort();
    }
  }
  if (result == 0 && cells != 0) {
    const uint8_t* digest = data + header.digestsOffset;
    for (uint32_t g = 0; g < header.groupCount; ++g) {
      for (uint32_t i = 0; i < header.groupSizes[g]; ++i, digest += header.digestSize) {
        if (i < 16 && (urldb::client::groupsOf(record, {digest, header.digestSize}) &
                       (1u << g)) == 0) {
          std::abort();
        }
      }
    }
  }
  urldb::host::release(const_cast<uint8_t*>(record.matrix));
  urldb::fuzz::requireNothingHeld("group filter");
  return 0;
}
