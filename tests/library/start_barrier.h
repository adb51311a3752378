// A one-shot barrier so that test threads start their racing work together
// (std::barrier is C++20).
#ifndef ORVEX_TESTS_START_BARRIER_H_
#define ORVEX_TESTS_START_BARRIER_H_

#include <condition_variable>
#include <mutex>

namespace orvex_test {

class StartBarrier {
 public:
  explicit StartBarrier(int parties) : waiting_(parties) {}

  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) {
      released_.notify_all();
      return;
    }
    released_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  int waiting_;
};

}  // namespace orvex_test

#endif  // ORVEX_TESTS_START_BARRIER_H_
