// The module's runtime start-up and shutdown, run by module start and stop.
//
// Start-up seeds the stack guard from host codes 2002, 2045 and 2040 (on the
// first start in a process only) and creates the runtime lock (2110; a
// failure leaves the handle 0), destroying one an earlier start left in
// place (a start while the module runs). Nothing in start-up can fail the start. The
// runtime needs no procedure lookup, so codes 700 to 703 are never sent.
#pragma once

#include <stdint.h>

namespace urldb::runtime {

void startup();
// Destroys the runtime lock (2113) when one exists. Nothing takes that lock.
void shutdown();

// The handle of the runtime lock, 0 when none.
void* lockHandle();

// Defined by the freestanding runtime; a no-op in hosted builds.
void setStackGuard(uint64_t value);

}  // namespace urldb::runtime
