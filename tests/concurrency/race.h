// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// Helpers for tests that make threads race: every thread waits at one start
// line and all are let go together, so the first calls really overlap
// instead of running one after another as threads happen to start.
#ifndef ORVEX_TESTS_CONCURRENCY_RACE_H_
#define ORVEX_TESTS_CONCURRENCY_RACE_H_

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace orvex_test {

// More threads than cores on CI machines, so that some are preempted in
// the middle of their first call.
constexpr int kThreads = 16;

// Runs body(i) for i in [0, threads) on that many threads, released together.
inline void RunTogether(int threads, const std::function<void(int)>& body) {
  std::atomic<int> waiting{threads};
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&waiting, &body, i] {
      waiting.fetch_sub(1, std::memory_order_acq_rel);
      while (waiting.load(std::memory_order_acquire) > 0) {
        std::this_thread::yield();
      }
      body(i);
    });
  }
  for (auto& t : pool) t.join();
}

}  // namespace orvex_test

#endif  // ORVEX_TESTS_CONCURRENCY_RACE_H_
