// Checks that code reading shared state from many threads at once gives
// what it gives on one thread alone.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace urldb::tsan {

// Runs `threads` threads at once, each calling result(i) for every i below
// expected.size() in an order of its own, and fails the test at the first
// result that differs from expected[i] (naming labels[i]). `expected` is
// what result gives on one thread alone.
template <class Result, class Fn>
void expectThreadsAgree(int threads, const std::vector<Result>& expected, const std::vector<std::string>& labels,
                        Fn result) {
  const size_t count = expected.size();
  std::vector<std::vector<Result>> seen(static_cast<size_t>(threads), std::vector<Result>(count));
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      for (size_t k = 0; k < count; ++k) {
        const size_t i = (k * 7 + size_t(t) * 31) % count;
        seen[size_t(t)][i] = result(i);
      }
    });
  for (auto& t : running) t.join();
  for (int t = 0; t < threads; ++t)
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(seen[size_t(t)][i], expected[i]) << labels[i];
}

}  // namespace urldb::tsan
