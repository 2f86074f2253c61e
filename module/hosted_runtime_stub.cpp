// Hosted builds of the module sources (white-box tests, benchmarks) run on
// libc's runtime, whose stack guard is its own business.
#include "module/runtime.h"

namespace urldb::runtime {

void setStackGuard(uint64_t) {}

}  // namespace urldb::runtime
