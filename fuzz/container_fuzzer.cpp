// The container reader on arbitrary bytes: it answers with a verdict, never
// an exception, and an accepted container's eight payloads lie inside it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dbtools/container.h"
#include "fuzz/inside.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> copy(data, data + size);
  const auto verdict = urldb::dbtools::readContainer(copy);
  if (!verdict.ok()) {
    if (!verdict.sections.empty() || verdict.error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  if (verdict.sections.size() != urldb::dbtools::kContainerSectionCount) std::abort();
  const urldb::fuzz::Bytes input{copy.data(), copy.size()};
  for (uint32_t id = 1; id <= urldb::dbtools::kContainerSectionCount; ++id) {
    const auto payload = verdict.payload(id);
    if (!payload.empty() && !input.holds(payload.data(), payload.size())) std::abort();
  }
  return 0;
}
