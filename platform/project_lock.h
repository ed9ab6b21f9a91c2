// One run at a time per project: an exclusive lock on the project directory for the whole run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace velomark {

// The project directory cannot be locked at all; what() is the message's one line.
class LockError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ProjectLock {
 public:
  // Takes the lock. When another run holds it: with `wait`, says so once on standard error and
  // waits until it is free or `stop` says to give up; without, gives up at once. Throws
  // LockError when the folder cannot be locked at all.
  ProjectLock(const std::filesystem::path& projectDir, bool wait, const std::function<bool()>& stop);
  ~ProjectLock();
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;

  bool held() const { return held_; }

 private:
  std::intptr_t fd_ = -1;  // a descriptor; on Windows the lock file's HANDLE
  bool held_ = false;
};

}  // namespace velomark
