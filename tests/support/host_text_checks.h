// The promises every HostText that dump or describeParams leaves behind
// keeps, whether or not the host gave all the memory it was asked for.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "urldb/abi.h"

namespace urldb::testing {

// `full` is the text the same call produces with memory to spare; `lines`
// says the text is a dump (whole lines) rather than a parameter text.
inline ::testing::AssertionResult keepsTextPromises(const HostText& t, const std::string& full,
                                                    bool lines = true) {
  if ((t.data == nullptr) != (t.capacity == 0)) {
    return ::testing::AssertionFailure() << "data " << (t.data ? "set" : "null") << " with capacity "
                                         << t.capacity;
  }
  if (t.reserved != 0) return ::testing::AssertionFailure() << "reserved " << t.reserved;
  if ((t.flags & ~uint32_t(URLDB_TEXT_INCOMPLETE)) != 0) {
    return ::testing::AssertionFailure() << "unknown flags " << t.flags;
  }
  if (t.data == nullptr && t.size != 0) {
    return ::testing::AssertionFailure() << "no data but size " << t.size;
  }
  if (t.data != nullptr) {
    if (t.size >= t.capacity) {
      return ::testing::AssertionFailure() << "size " << t.size << " not below capacity " << t.capacity;
    }
    if (t.data[t.size] != '\0') return ::testing::AssertionFailure() << "no zero byte after the text";
  }
  const std::string text = t.data != nullptr ? std::string(t.data, t.size) : std::string();
  if (text.size() > full.size() || full.compare(0, text.size(), text) != 0) {
    return ::testing::AssertionFailure() << "not a prefix of the full text: \"" << text << "\"";
  }
  if (lines && !text.empty() && text.back() != '\n') {
    return ::testing::AssertionFailure() << "ends inside a line: \"" << text << "\"";
  }
  const bool lost = text.size() < full.size();
  const bool marked = (t.flags & URLDB_TEXT_INCOMPLETE) != 0;
  if (lost != marked) {
    return ::testing::AssertionFailure() << (lost ? "text lost but not marked" : "marked but nothing lost")
                                         << " (" << text.size() << " of " << full.size() << " bytes)";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace urldb::testing
