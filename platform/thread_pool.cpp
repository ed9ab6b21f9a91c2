// Threads are started for a loop and end with it: the command's loops are few and long.
#include "platform/thread_pool.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace velomark {

ThreadPool::ThreadPool(int threads) : threads_(std::max(1, threads)), free_(threads_ - 1) {}

bool ThreadPool::TakeThread() {
  for (int n = free_.load(); n > 0;)
    if (free_.compare_exchange_weak(n, n - 1)) return true;
  return false;
}

void ThreadPool::ForEach(std::size_t count, const std::function<void(std::size_t)>& body) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) body(i);
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < count && TakeThread(); ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      free_.fetch_add(1);  // the system has no thread to give: the others do the work
      break;
    }
  }
  work();
  for (std::thread& helper : helpers) {
    // Given back once it has ended, so that no more than the bound ever exist.
    helper.join();
    free_.fetch_add(1);
  }
}

void ThreadPool::ForEachInRuns(std::size_t count, std::size_t run,
                               const std::function<void(std::size_t)>& body) {
  ForEach((count + run - 1) / run, [&](std::size_t r) {
    for (std::size_t i = r * run; i < std::min((r + 1) * run, count); ++i) body(i);
  });
}

}  // namespace velomark
