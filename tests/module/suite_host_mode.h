// The reference host's mode for this run of the black-box suite. The suite
// runs twice: on the audited host (the default), and on the production host
// with URLDB_TEST_HOST_MODE=production, which is how the command and any
// real host application meet the module. A case that needs what only the
// audited host has (bytes held, counts of the memory codes, injected
// allocation failures, refused frees) starts with
// URLDB_NEEDS_AUDITED_HOST(); live block counts work in both modes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "hosting/host_memory.h"

namespace urldb::testing {

inline hosting::HostMode suiteHostMode() {
  const char* mode = std::getenv("URLDB_TEST_HOST_MODE");
  return mode != nullptr && std::strcmp(mode, "production") == 0 ? hosting::HostMode::production
                                                                  : hosting::HostMode::audited;
}

// Whether this run's host is the audited one.
inline bool auditedHost() { return suiteHostMode() == hosting::HostMode::audited; }

}  // namespace urldb::testing

#define URLDB_NEEDS_AUDITED_HOST()                                               \
  do {                                                                           \
    if (::urldb::testing::suiteHostMode() != ::urldb::hosting::HostMode::audited) \
      GTEST_SKIP() << "needs the audited host";                                  \
  } while (false)
