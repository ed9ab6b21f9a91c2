// Helpers are started once, when a loop first wants them or ahead, and wait between loops. A loop
// takes only helpers that are idle, so however loops nest, no more than the bound ever run at once.
#include "platform/thread_pool.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#ifdef __linux__
#include <sched.h>
#include <unistd.h>
#endif

namespace velomark {

namespace {

// Every open and close takes the lock of the process's table of open files: a dozen threads that
// each open a file, read it and close it spend most of their time waiting there. A helper with a
// table of its own does not; it keeps only the standard three of the copy it is given, so that a
// pipe or lock of another thread is not held open by it.
// ThreadSanitizer takes one descriptor number in two tables for one file, and two threads' use of
// it for a race: under it the table stays shared.
void TakeOwnFileTable() {
#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
  // A kernel without close_range (before 5.9) could not drop the copies: the table stays shared.
  if (::close_range(~0u, ~0u, 0) != 0 || ::unshare(CLONE_FILES) != 0) return;
  ::close_range(3, ~0u, 0);
#endif
}

}  // namespace

struct ThreadPool::Loop {
  std::size_t count;
  const std::function<void(std::size_t)>* body;
  std::atomic<std::size_t> next{0};
  int wanted = 0;   // helpers it may still take
  int working = 0;  // helpers inside it; guarded by the pool's mutex
  std::condition_variable finished;

  void Run() {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) (*body)(i);
  }
};

ThreadPool::ThreadPool(int threads) : threads_(std::max(1, threads)) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The starter adds no helper once it has seen the pool stopping.
  if (starter_.joinable()) starter_.join();
  for (std::thread& helper : helpers_) helper.join();
}

int ThreadPool::Startable() const {
  // The starter takes a place of its own, first to start the others and then to help.
  return threads_ - 1 - static_cast<int>(helpers_.size()) - starting_ - (starter_.joinable() ? 1 : 0);
}

bool ThreadPool::StartHelper() {
  try {
    helpers_.emplace_back([this] { Help(); });
    // Idle from now on, before it waits: a loop counts on it, however soon it comes.
    ++idle_;
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void ThreadPool::StartAhead() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (starter_.joinable() || Startable() <= 0) return;
  try {
    helpers_.reserve(static_cast<std::size_t>(threads_ - 1));
    starter_ = std::thread([this] {
      // A new thread tends to take its maker's processor: the maker goes on first.
      std::this_thread::yield();
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stopping_ && Startable() > 0) {
        // Each is started without the lock, which the first loops want meanwhile; its place is
        // kept. A helper that takes a loop before it is counted idle is counted a moment later.
        ++starting_;
        lock.unlock();
        std::thread helper;
        try {
          helper = std::thread([this] { Help(); });
        } catch (const std::system_error&) {
        }
        lock.lock();
        --starting_;
        if (!helper.joinable()) break;
        helpers_.push_back(std::move(helper));
        ++idle_;
      }
      // Then it is a helper itself, and ends with the pool: a thread that ended unjoined, in a
      // pool kept to the process's end, would be a leak to the sanitizers.
      ++idle_;
      lock.unlock();
      Help();
    });
  } catch (const std::exception&) {
    // Started when loops want them, as without this call.
  }
}

void ThreadPool::Help() {
  TakeOwnFileTable();
  Work();
}

void ThreadPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !wanting_.empty(); });
    if (stopping_) return;
    --idle_;
    Loop* loop = wanting_.front();
    if (--loop->wanted == 0) wanting_.pop_front();
    ++loop->working;
    lock.unlock();
    loop->Run();
    lock.lock();
    if (--loop->working == 0) loop->finished.notify_all();
    ++idle_;
  }
}

void ThreadPool::ForEach(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  Loop loop;
  loop.count = count;
  loop.body = &body;
  bool wantsHelpers = false;  // the loop's `wanted`, read while it was still the caller's alone
  if (count > 1 && threads_ > 1) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The helpers that wait, and those that may still be started; the busy ones run loops of their
    // own, each on its caller's count against the bound.
    const int startable = Startable();
    const int spare = idle_ - static_cast<int>(wanting_.size());
    loop.wanted =
        static_cast<int>(std::min<std::size_t>(count - 1, static_cast<std::size_t>(std::max(0, spare) + startable)));
    // When the system has no thread to give, the others do the work.
    int started = 0;
    while (started < startable && idle_ < loop.wanted && StartHelper()) ++started;
    wantsHelpers = loop.wanted > 0;
    if (wantsHelpers) wanting_.push_back(&loop);
  }
  if (wantsHelpers) wake_.notify_all();
  loop.Run();
  std::unique_lock<std::mutex> lock(mutex_);
  // No helper joins once the caller is done; those inside finish their calls.
  if (wantsHelpers) wanting_.erase(std::remove(wanting_.begin(), wanting_.end(), &loop), wanting_.end());
  loop.finished.wait(lock, [&] { return loop.working == 0; });
}

void ThreadPool::ForEachInRuns(std::size_t count, std::size_t run, const std::function<void(std::size_t)>& body) {
  ForEach((count + run - 1) / run, [&](std::size_t r) {
    for (std::size_t i = r * run; i < std::min((r + 1) * run, count); ++i) body(i);
  });
}

void ThreadPool::TouchPages(std::initializer_list<Pages> spans) {
  // A call touches a run of pages; neighbouring calls take runs of different 2 MiB regions, as the
  // kernel locks each region's page table while it backs a page there.
  constexpr std::size_t kPage = 4096, kRun = 64, kRegion = 512, kRunsPerRegion = kRegion / kRun;
  struct Span {
    unsigned char* at;
    std::size_t pages, regions, firstCall;
  };
  std::vector<Span> todo;
  std::size_t calls = 0;
  for (const Pages& span : spans) {
    const std::size_t pages = (span.bytes + kPage - 1) / kPage;
    // Small lists are left to their construction.
    if (pages < 2 * kRun) continue;
    const std::size_t regions = (pages + kRegion - 1) / kRegion;
    todo.push_back({static_cast<unsigned char*>(span.memory), pages, regions, calls});
    calls += regions * kRunsPerRegion;
  }
  if (todo.empty() || threads_ == 1) return;
  ForEach(calls, [&](std::size_t call) {
    const Span& span = *std::prev(
        std::upper_bound(todo.begin(), todo.end(), call, [](std::size_t c, const Span& s) { return c < s.firstCall; }));
    const std::size_t own = call - span.firstCall;
    const std::size_t first = (own % span.regions) * kRegion + (own / span.regions) * kRun;
    for (std::size_t page = first; page < std::min(first + kRun, span.pages); ++page)
      // The memory holds no object yet; a byte of each page written is what the kernel must back.
      *static_cast<volatile unsigned char*>(span.at + page * kPage) = 0;
  });
}

}  // namespace velomark
