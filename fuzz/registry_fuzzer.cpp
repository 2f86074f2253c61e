// The module's own codes over sections taken from the input: a short
// program of loads (parsed and raw), acquires, releases and unloads of
// every kind, some out of range, runs through ModuleServiceFn against eight
// sections the host lends from the input. Afterwards every kind is
// unloaded and the registry destroyed: every section lent has come back and
// no block is held.
//
// Input: one byte n, then n operation bytes (low nibble: kind 0 to 15, high
// nibble: the operation), then each of sections 1 to 8 as a little-endian
// u16 length and that many bytes; a section the input ends before is one
// the host does not have.
//
// Loads of a loaded kind replace its view, which goes at once or, when a
// descriptor of it is held, at that descriptor's release. Every descriptor
// acquired is released by a later operation or at the end, so that even
// replaced views must have given everything back by then.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "host/host_services.h"
#include "module/module_entry.h"
#include "module/registry.h"

namespace {

struct Lender {
  std::vector<uint8_t> sections[URLDB_SECTION_COUNT];
  bool present[URLDB_SECTION_COUNT] = {};
  int64_t lent = 0;
};

Lender* g_lender = nullptr;

uint32_t lendSection(uint32_t code, ...) {
  va_list list;
  va_start(list, code);
  uint32_t result = URLDB_UNKNOWN_CODE;
  if (code == URLDB_HOST_SECTION_GET) {
    va_arg(list, uint64_t);
    va_arg(list, uint64_t);
    const uint64_t id = va_arg(list, uint64_t);
    auto** data = reinterpret_cast<const uint8_t**>(va_arg(list, uint64_t));
    auto* size = reinterpret_cast<uint32_t*>(va_arg(list, uint64_t));
    result = 1;
    if (id >= 1 && id <= URLDB_SECTION_COUNT && g_lender->present[id - 1]) {
      auto& bytes = g_lender->sections[id - 1];
      // A section may be empty; it is still lent, at a valid address.
      *data = bytes.empty() ? reinterpret_cast<const uint8_t*>(g_lender) : bytes.data();
      *size = uint32_t(bytes.size());
      ++g_lender->lent;
      result = 0;
    }
  } else if (code == URLDB_HOST_SECTION_PUT) {
    va_arg(list, uint64_t);
    --g_lender->lent;
    result = 0;
  }
  va_end(list);
  return result;
}

uint32_t call(uint32_t code, uint64_t kind) { return urldb::ModuleServiceFn(code, kind); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  urldb::fuzz::bindFuzzHost();
  Lender lender;
  g_lender = &lender;
  const size_t opCount = data[0];
  size_t at = 1 + opCount;
  if (at > size) return 0;
  const uint8_t* ops = data + 1;
  for (uint32_t i = 0; i < URLDB_SECTION_COUNT && at + 2 <= size; ++i) {
    const size_t length = data[at] | size_t(data[at + 1]) << 8;
    at += 2;
    if (length > size - at) break;
    lender.sections[i].assign(data + at, data + at + length);
    lender.present[i] = true;
    at += length;
  }
  urldb::host::binding().section = lendSection;
  if (!urldb::createRegistry()) std::abort();

  std::vector<::ViewDescriptor> held[16];
  bool loaded[16] = {};
  for (size_t i = 0; i < opCount; ++i) {
    const uint32_t kind = ops[i] & 0x0F;
    const bool inRange = kind < URLDB_KIND_COUNT;
    switch (ops[i] >> 4) {
      case 0:
      case 1: {
        const uint32_t code = (ops[i] >> 4) == 0 ? URLDB_CODE_LOAD : URLDB_CODE_LOAD_RAW;
        const uint32_t r = call(code, kind);
        if (!inRange && r == URLDB_OK) std::abort();
        if (inRange) loaded[kind] = r == URLDB_OK;
        break;
      }
      case 2: {
        ::ViewDescriptor d{};
        d.descriptorVersion = 3;
        const uint32_t r = urldb::ModuleServiceFn(URLDB_CODE_ACQUIRE, uint64_t{kind}, &d);
        if ((r == URLDB_OK) != (inRange && loaded[kind])) std::abort();
        if (r == URLDB_OK) held[kind].push_back(d);
        break;
      }
      case 3: {
        ::ViewDescriptor d{};
        d.kind = int32_t(kind);
        if (!held[kind].empty()) {
          d = held[kind].back();
          held[kind].pop_back();
        }
        urldb::ModuleServiceFn(URLDB_CODE_RELEASE, &d);
        break;
      }
      case 4:
        call(URLDB_CODE_UNLOAD, kind);
        if (inRange) loaded[kind] = false;
        break;
      default: urldb::ModuleServiceFn(URLDB_CODE_READY); break;
    }
  }
  for (auto& descriptors : held) {
    for (::ViewDescriptor& d : descriptors) urldb::ModuleServiceFn(URLDB_CODE_RELEASE, &d);
  }
  for (uint32_t kind = 0; kind < URLDB_KIND_COUNT; ++kind) call(URLDB_CODE_UNLOAD, kind);
  urldb::destroyRegistry();
  urldb::host::binding().section = nullptr;
  g_lender = nullptr;
  if (lender.lent != 0) {
    std::fprintf(stderr, "registry: %lld sections not given back\n", (long long)lender.lent);
    std::abort();
  }
  urldb::fuzz::requireNothingHeld("registry");
  return 0;
}
