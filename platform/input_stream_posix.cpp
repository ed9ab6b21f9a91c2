// POSIX streams: read(2) returns what a pipe or a terminal holds, without waiting for more.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/input_stream.h"

namespace velomark {

// Not owned, so the destructor leaves the process's standard input open.
InputStream::InputStream() : handle_(STDIN_FILENO), owned_(false) {}

std::optional<InputStream> InputStream::Open(const std::filesystem::path& file, std::string& problem) {
  int fd;
  // A signal can interrupt the open, for instance while a FIFO waits for its writer. O_NOCTTY
  // keeps a terminal device from becoming the controlling terminal.
  do fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    problem = std::strerror(errno);
    return std::nullopt;
  }
  struct stat st;
  // Opening a folder read-only succeeds on POSIX; without this check only the first read would
  // fail.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    problem = "it is a folder";
    return std::nullopt;
  }
  return InputStream(fd, true);
}

InputStream::InputStream(InputStream&& other) noexcept : handle_(other.handle_), owned_(other.owned_) {
  // Ownership moves with the handle; otherwise both objects would close the same descriptor.
  other.owned_ = false;
}

InputStream::~InputStream() {
  if (owned_) ::close(static_cast<int>(handle_));
}

bool InputStream::Read(void* buffer, std::size_t size, std::size_t& got) {
  ssize_t n;
  do n = ::read(static_cast<int>(handle_), buffer, size);
  while (n < 0 && errno == EINTR);
  got = n > 0 ? static_cast<std::size_t>(n) : 0;
  return n >= 0;
}

}  // namespace velomark
