// Kind 2 from arbitrary bytes: the grouped filter bank is built or refused,
// and a refusal holds no matrix.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_host.h"
#include "host/host_services.h"
#include "views/group_filter_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  urldb::fuzz::bindFuzzHost();
  ::GroupFilterRecord record{};
  const int32_t result = urldb::buildGroupFilter(&record, size == 0 ? nullptr : data, size);
  if ((result == 0) != (record.matrix != nullptr)) std::abort();
  urldb::host::release(const_cast<uint8_t*>(record.matrix));
  urldb::fuzz::requireNothingHeld("group filter");
  return 0;
}
