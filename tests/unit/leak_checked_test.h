// A fixture for white-box tests of module code: a HeapHost that every
// test of the suite must leave with no block alive.
#pragma once

#include <gtest/gtest.h>

#include "tests/unit/heap_host.h"

namespace urldb::unit {

class LeakCheckedTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(host.liveAllocations(), 0u) << "blocks left behind"; }
  HeapHost host;
};

}  // namespace urldb::unit
