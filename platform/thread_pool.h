// The one parallel primitive of the command: loops whose iterations run on at most a given number
// of threads at once, the caller's included, however the loops nest.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

namespace velomark {

class ThreadPool {
 public:
  // `threads` is the bound, 1 or more: with 1 every loop runs on its caller alone.
  explicit ThreadPool(int threads);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  ~ThreadPool();

  int threads() const { return threads_; }

  // Calls body(i) for every i below `count`, on the calling thread and on as many more as the bound
  // leaves free, and returns when all calls have returned. A loop inside `body` shares the bound:
  // when no thread is free it runs on its caller. `body` must not throw. On Linux a helper has a
  // table of open files of its own: a descriptor that a call opens is closed by that call, and a
  // call uses none opened outside it but standard input, output and error.
  void ForEach(std::size_t count, const std::function<void(std::size_t)>& body);
  // The same, with the indexes handed out in runs of `run` neighbours: for many small calls, and
  // so that one thread's calls touch neighbouring data.
  void ForEachInRuns(std::size_t count, std::size_t run, const std::function<void(std::size_t)>& body);

  // Has the threads touch fresh memory first, a page each in turn: the kernel's first touch of a
  // page is what a large new list costs, and on one thread it was most of a run's serial time (some
  // 3 us a page on a virtual machine). Several spans are touched in one loop.
  struct Pages {
    void* memory;
    std::size_t bytes;
  };
  void TouchPages(std::initializer_list<Pages> spans);

  // Starts every helper now, on a thread of its own, rather than when loops first want them:
  // starting fourteen took a millisecond of the caller's time inside its first wide loop.
  void StartAhead();

 private:
  struct Loop;
  void Help();  // a helper's life: a table of open files of its own, then loops until the pool ends
  void Work();
  bool StartHelper();     // with the mutex held; false when the system has no thread to give
  int Startable() const;  // with the mutex held: helpers that may still be started

  int threads_;
  // Helpers are started when a loop first wants them (or by StartAhead) and then wait for the next
  // one: a run has a dozen loops, and starting a thread costs as much as stat'ing a hundred files.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Loop*> wanting_;  // loops that want more helpers, oldest first
  std::vector<std::thread> helpers_;
  std::thread starter_;  // StartAhead's, a helper once it has started the others
  int idle_ = 0;         // helpers waiting for a loop
  int starting_ = 0;     // helpers that StartAhead is starting
  bool stopping_ = false;
};

// The memory that `list` holds beyond its elements.
template <class T>
ThreadPool::Pages SparePages(std::vector<T>& list) {
  return {list.data() + list.size(), (list.capacity() - list.size()) * sizeof(T)};
}

// Grows `list` to `size` elements whose pages the pool touched first (TouchPages), so that only
// their construction is left to the caller's thread.
template <class T>
void ResizeOnThreads(std::vector<T>& list, std::size_t size, ThreadPool& pool) {
  if (size <= list.size()) return list.resize(size);
  list.reserve(size);
  pool.TouchPages({SparePages(list)});
  list.resize(size);
}

// Runs `work` on a thread of its own, beside the pool. A new thread tends to start on its maker's
// processor and take it; this one lets its maker go on first, as the maker's search is what the
// run waits for, and the other processors are free.
template <class Work>
auto RunBeside(Work work) -> std::future<decltype(work())> {
  return std::async(std::launch::async, [work = std::move(work)]() mutable {
    std::this_thread::yield();
    return work();
  });
}

}  // namespace velomark
