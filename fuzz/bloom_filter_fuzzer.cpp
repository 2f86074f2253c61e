// Kind 1 from arbitrary bytes: one digest list section into one filter. The
// bits are the caller's to release whatever the result.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_host.h"
#include "host/host_services.h"
#include "views/bloom_pair_view.h"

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
  urldb::host::release(const_cast<uint8_t*>(filter.bits));
  urldb::fuzz::requireNothingHeld("bloom filter");
  return 0;
}
