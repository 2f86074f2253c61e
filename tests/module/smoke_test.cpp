/*
 * Starts the module through a host, checks that it reports ready, and stops it.
 */
#include <gtest/gtest.h>

#include "hosting/module_host.h"
#include "tests/module/suite_host_mode.h"

TEST(Smoke, StartsAndStops) {
  urldb::hosting::ModuleHost host(URLDB_MODULE_PATH, urldb::testing::suiteHostMode());
  EXPECT_EQ(host.start(), 0u);
  EXPECT_EQ(host.ready(), 0u);
  EXPECT_EQ(host.stop(), 0u);
}
