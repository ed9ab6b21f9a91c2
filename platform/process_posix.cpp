// Process set-up on POSIX: the standard descriptors and deferred SIGINT and SIGTERM.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/process.h"

namespace velomark {
namespace {

// A descriptor 0 to 2 that the caller left closed would be the first one that opening a file
// gives out, and the messages would be written into it.
void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  }
}

void (*g_onStop)(int) = nullptr;
volatile std::sig_atomic_t g_stopArrived = 0;

void OnStop(int signal) {
  g_stopArrived = 1;
  g_onStop(signal);
}

void HandleStopSignals(int flags) {
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// SIGINT and SIGTERM only ask the run to stop: a replacement under way is finished first.
void DeferStopSignals(void (*onStop)(int)) {
  g_onStop = onStop;
  HandleStopSignals(SA_RESTART);
  // A reader that goes away (velomark | head) must not end a replacement half done: the write
  // fails instead, and the run ends with status 1.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace

void PrepareProcess(int&, char**&, void (*onStop)(int)) {
  OpenStandardDescriptors();
  DeferStopSignals(onStop);
}

void StopSignalsInterruptWaits() { HandleStopSignals(0); }

bool StopSignalArrived() { return g_stopArrived != 0; }

bool CommandLinesForCRuntime() { return false; }

int UsableProcessors() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace velomark
