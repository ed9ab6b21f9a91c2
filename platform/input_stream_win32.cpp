// Win32 streams: ReadFile on a pipe or a console returns what is there; a broken pipe is its end.
#include <windows.h>

#include "platform/input_stream.h"

namespace velomark {

InputStream::InputStream()
    : handle_(reinterpret_cast<std::intptr_t>(::GetStdHandle(STD_INPUT_HANDLE))), owned_(false) {}

std::optional<InputStream> InputStream::Open(const std::filesystem::path& file, std::string& problem) {
  // Sharing for writing lets a file be opened while another process still writes to it.
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder is refused with the same error as a forbidden
    // file, so the message names both.
    problem = ::GetLastError() == ERROR_ACCESS_DENIED ? "access is denied, or it is a folder" : "it cannot be opened";
    return std::nullopt;
  }
  return InputStream(reinterpret_cast<std::intptr_t>(h), true);
}

InputStream::InputStream(InputStream&& other) noexcept : handle_(other.handle_), owned_(other.owned_) {
  // The moved-from object must not close the handle that the new one now owns.
  other.owned_ = false;
}

InputStream::~InputStream() {
  if (owned_) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool InputStream::Read(void* buffer, std::size_t size, std::size_t& got) {
  DWORD done = 0;
  // Capped at 1 GiB because a DWORD holds 32 bits: a size of exactly 4 GiB would be cut to 0. The
  // caller simply gets fewer bytes and reads again.
  const DWORD ask = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  got = 0;
  // When the pipe's writer has gone, this returns true with `got` 0, the same as an end of file.
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, ask, &done, nullptr))
    return ::GetLastError() == ERROR_BROKEN_PIPE;
  got = done;
  return true;
}

}  // namespace velomark
