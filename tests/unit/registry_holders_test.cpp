// The holder count that acquire and release keep on a view. Nothing in the
// module reads it, so only a look inside the registry shows it.
#include <gtest/gtest.h>

#include <cstdarg>

#include "host/host_services.h"
#include "module/module_entry.h"
#include "module/registry.h"
#include "tests/unit/heap_host.h"

namespace urldb {
namespace {

const uint8_t kSection8[24] = {'D', 'R', 'S', '_'};

// Lends section 8 for 3032 and takes it back for 3033.
uint32_t lendSection8(uint32_t code, ...) {
  va_list list;
  va_start(list, code);
  uint32_t result = 1;
  if (code == URLDB_HOST_SECTION_GET) {
    va_arg(list, uint64_t);
    va_arg(list, uint64_t);
    const uint64_t id = va_arg(list, uint64_t);
    auto** data = va_arg(list, const uint8_t**);
    auto* size = va_arg(list, uint32_t*);
    if (id == 8) {
      *data = kSection8;
      *size = sizeof kSection8;
      result = 0;
    }
  } else if (code == URLDB_HOST_SECTION_PUT) {
    result = 0;
  }
  va_end(list);
  return result;
}

TEST(RegistryHolders, AcquireAddsOneAndReleaseTakesOneAtEveryVersion) {
  unit::HeapHost heap;
  host::binding().section = lendSection8;
  ASSERT_TRUE(createRegistry());
  ASSERT_EQ(ModuleServiceFn(URLDB_CODE_LOAD_RAW, uint64_t{6}), 0u);
  const DatabaseView* view = currentRegistry()->slots[6].view;
  ASSERT_NE(view, nullptr);

  ViewDescriptor descriptors[4] = {};
  for (uint32_t version = 0; version < 4; ++version) {
    descriptors[version].descriptorVersion = version;
    ASSERT_EQ(ModuleServiceFn(URLDB_CODE_ACQUIRE, uint64_t{6}, &descriptors[version]), 0u);
    EXPECT_EQ(view->holders, version + 1);
  }
  // Out of range or not loaded: nothing counted.
  ViewDescriptor other{};
  other.kind = 7;
  EXPECT_EQ(ModuleServiceFn(URLDB_CODE_RELEASE, &other), 0u);
  other.kind = 9;
  EXPECT_EQ(ModuleServiceFn(URLDB_CODE_RELEASE, &other), 0u);
  EXPECT_EQ(ModuleServiceFn(URLDB_CODE_ACQUIRE, uint64_t{7}, &other), 5000u);
  EXPECT_EQ(view->holders, 4u);
  for (uint32_t version = 0; version < 4; ++version) {
    ASSERT_EQ(ModuleServiceFn(URLDB_CODE_RELEASE, &descriptors[version]), 0u);
    EXPECT_EQ(view->holders, 3 - version);
  }

  ASSERT_EQ(ModuleServiceFn(URLDB_CODE_UNLOAD, uint64_t{6}), 0u);
  destroyRegistry();
  host::binding().section = nullptr;
  EXPECT_EQ(currentRegistry(), nullptr);
  EXPECT_EQ(heap.liveAllocations(), 0u);
}

}  // namespace
}  // namespace urldb
