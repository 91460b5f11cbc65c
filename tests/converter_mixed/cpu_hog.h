#pragma once
// Busy threads that keep every processor of the machine busy while they live (twice as many as
// it has cores, at the test's own priority), so that a test sees what a conversion does on a
// machine that has no processor time to spare.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace mixtest {

class CpuHog {
 public:
  explicit CpuHog(unsigned threads = 2 * std::max(1u, std::thread::hardware_concurrency())) {
    for (unsigned i = 0; i < threads; ++i)
      threads_.emplace_back([this] {
        uint64_t x = 88172645463325252ull;
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int k = 0; k < 4096; ++k) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
          }
          sink_.store(x, std::memory_order_relaxed);
        }
      });
  }
  ~CpuHog() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  CpuHog(const CpuHog&) = delete;
  CpuHog& operator=(const CpuHog&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

}  // namespace mixtest
