// The project lock on Windows: a lock file in the project directory, opened without sharing and
// deleted by the system when the run's handle closes, however the run ends.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/long_path_win32.h"
#include "platform/project_lock.h"

namespace velomark {
namespace {

constexpr wchar_t kLockName[] = L".velomark.lock";

std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  DWORD n =
      ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n ? std::string(text, n) : "error " + std::to_string(error);
  if (text) ::LocalFree(text);
  // One line: the system's texts end in ".\r\n".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return message;
}

}  // namespace

ProjectLock::ProjectLock(const std::filesystem::path& projectDir, bool wait, const std::function<bool()>& stop) {
  const std::filesystem::path file = projectDir / kLockName;
  bool said = false;
  for (;;) {
    HANDLE lock =
        ::CreateFileW(LongPath(file.native()).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (lock != INVALID_HANDLE_VALUE) {
      fd_ = reinterpret_cast<std::intptr_t>(lock);
      held_ = true;
      return;
    }
    DWORD error = ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION)
      throw LockError("cannot lock " + projectDir.string() + ": " + SystemMessage(error));
    if (!wait || stop()) return;
    if (!said) {
      std::fprintf(stderr, "velomark: waiting for another run in %s to finish\n", projectDir.string().c_str());
      said = true;
    }
    // Polled rather than blocking, so that Ctrl-C ends the wait at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ProjectLock::~ProjectLock() {
  if (fd_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(fd_));
}

}  // namespace velomark
