// The project lock on POSIX: flock on the directory itself, so that no file is created.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/project_lock.h"

namespace velomark {

ProjectLock::ProjectLock(const std::filesystem::path& projectDir, bool wait, const std::function<bool()>& stop) {
  fd_ = ::open(projectDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw LockError("cannot lock " + projectDir.string() + ": " + std::strerror(errno));
  bool said = false;
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
      throw LockError("cannot lock " + projectDir.string() + ": " + std::strerror(errno));
    if (!wait || stop()) return;
    if (!said) {
      std::fprintf(stderr, "velomark: waiting for another run in %s to finish\n", projectDir.c_str());
      said = true;
    }
    // Polled rather than blocking, so that Ctrl-C ends the wait at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ProjectLock::~ProjectLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velomark
