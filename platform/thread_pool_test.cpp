#include "platform/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace velomark {
namespace {

// Counts the threads inside the loops at once, and the distinct threads that ever ran a body.
struct Census {
  std::atomic<int> inside{0}, most{0};
  std::mutex mutex;
  std::set<std::thread::id> seen;
  void Enter() {
    const int now = ++inside;
    for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
    }
    std::lock_guard<std::mutex> lock(mutex);
    seen.insert(std::this_thread::get_id());
  }
  void Leave() { --inside; }
};

TEST(ThreadPoolTest, NestedLoopsCallEachIndexOnceAndNeverExceedTheBound) {
  // Helpers started when loops want them, or ahead of them while the first loops run.
  const std::pair<int, bool> kRuns[] = {{1, false}, {2, false}, {3, false}, {8, false},
                                        {1, true},  {3, true},  {8, true}};
  for (const auto& [bound, ahead] : kRuns) {
    ThreadPool pool(bound);
    if (ahead) pool.StartAhead();
    Census census;
    constexpr std::size_t kOuter = 40, kInner = 25;
    std::vector<std::atomic<int>> calls(kOuter * kInner);
    pool.ForEach(kOuter, [&](std::size_t i) {
      pool.ForEach(kInner, [&](std::size_t j) {
        census.Enter();
        ++calls[i * kInner + j];
        std::this_thread::yield();
        census.Leave();
      });
    });
    for (const std::atomic<int>& n : calls) ASSERT_EQ(n.load(), 1) << "bound " << bound << ", ahead " << ahead;
    EXPECT_LE(census.most.load(), bound);
    if (bound == 1) {
      EXPECT_EQ(census.seen.count(std::this_thread::get_id()), 1u);
    }
  }
}

TEST(ThreadPoolTest, APoolEndsWhileItsHelpersAreStillBeingStarted) {
  for (int i = 0; i < 20; ++i) {
    ThreadPool pool(16);
    pool.StartAhead();
    if (i % 2) pool.ForEach(3, [](std::size_t) {});
  }
}

TEST(ThreadPoolTest, EmptyAndSingleLoopsRunOnTheCaller) {
  ThreadPool pool(4);
  int calls = 0;
  pool.ForEach(0, [&](std::size_t) { ++calls; });
  EXPECT_EQ(calls, 0);
  std::thread::id ran;
  pool.ForEach(1, [&](std::size_t) { ran = std::this_thread::get_id(); });
  EXPECT_EQ(ran, std::this_thread::get_id());
}

TEST(ThreadPoolTest, AListGrownOnThreadsKeepsItsElementsAndValueInitialisesTheRest) {
  ThreadPool pool(4);
  // Small enough to be left to the caller, and big enough for the threads to touch its pages.
  for (std::size_t size : {std::size_t{100}, std::size_t{3} << 20}) {
    using Element = std::pair<std::uint64_t, std::string>;
    std::vector<Element> list(10, {7, "kept"});
    ResizeOnThreads(list, size, pool);
    ASSERT_EQ(list.size(), size);
    const Element kept{7, "kept"}, fresh{};
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(list[i], i < 10 ? kept : fresh) << i;
    ResizeOnThreads(list, 5, pool);
    EXPECT_EQ(list.size(), 5u);
  }
}

#ifdef __linux__
// A pipe to a child program ends when its writer closes: helpers started while it was open must
// not hold it open, and their own files stay theirs.
TEST(ThreadPoolTest, HelpersHoldNoDescriptorOfTheCaller) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ThreadPool pool(4);
  Census census;
  std::atomic<int> opened{0};
  pool.ForEach(64, [&](std::size_t) {
    census.Enter();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::close(fd) == 0) ++opened;
    census.Leave();
  });
  EXPECT_GT(census.seen.size(), 1u);
  EXPECT_EQ(opened.load(), 64);
  ::close(ends[1]);
  pollfd reader{ends[0], POLLIN, 0};
  ASSERT_EQ(::poll(&reader, 1, 60000), 1);  // at once, unless a helper still holds the writer
  char byte;
  EXPECT_EQ(::read(ends[0], &byte, 1), 0);
  ::close(ends[0]);
}
#endif

}  // namespace
}  // namespace velomark
