// Kind 1 from arbitrary bytes: one digest list section into one filter,
// built or refused exactly as the straightforward build of dbtools does it
// (which the fuzz host's memory limit may cut short). The bits are the
// caller's to release whatever the result. Every digest of a built list
// probes present through the SDK.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/filter_probes.h"
#include "dbtools/filter_reference.h"
#include "fuzz/fuzz_host.h"
#include "host/host_services.h"
#include "views/bloom_pair_view.h"

namespace {

uint32_t readLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  urldb::fuzz::bindFuzzHost();
  ::BloomFilter filter{};
  uint32_t format = 0;
  uint32_t dataVersion = 0;
  const int32_t result =
      urldb::buildBloomFilter(&filter, size == 0 ? nullptr : data, size, &format, &dataVersion);
  if (result == 0 && (filter.bits == nullptr || filter.bitCount == 0 || filter.hashCount == 0)) {
    std::abort();
  }
  const uint64_t filterBytes =
      size < 8 ? 0 : uint64_t(data[4] | data[5] << 8 | data[6] << 16) | uint64_t(data[7]) << 24;
  if (filterBytes <= urldb::fuzz::kReferenceLimit) {
    const auto expected = urldb::dbtools::referenceBloomBits({data, size});
    if (expected.has_value() != (result == 0)) std::abort();
    if (result == 0 && (filter.bitCount != 8 * expected->size() ||
                        std::memcmp(filter.bits, expected->data(), expected->size()) != 0)) {
      std::abort();
    }
  }
  if (result == 0) {
    const uint32_t digestSize = readLe32(data + 8);
    const uint32_t digestCount = readLe32(data + 12);
    for (uint32_t i = 0; i < digestCount && i < 64; ++i) {
      const uint8_t* digest = data + urldb::kDigestListHeaderSize + uint64_t(i) * digestSize;
      if (!urldb::client::mayContain(filter, {digest, digestSize})) std::abort();
    }
  }
  urldb::host::release(const_cast<uint8_t*>(filter.bits));
  urldb::fuzz::requireNothingHeld("bloom filter");
  return 0;
}
