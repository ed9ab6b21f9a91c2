// POSIX streams: read(2) returns what a pipe or a terminal holds, without waiting for more.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/input_stream.h"
#include "platform/process.h"

namespace velomark {

// Not owned, so the destructor leaves the process's standard input open.
InputStream::InputStream() : handle_(STDIN_FILENO), owned_(false) {}

std::optional<InputStream> InputStream::Open(const std::filesystem::path& file, std::string& problem) {
  int fd = -1;
  if (StopSignalArrived()) {
    problem = "stopped";
    return std::nullopt;
  }
  // A FIFO that no one writes yet holds the open until a stop breaks it off.
  do fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR && !StopSignalArrived());
  if (fd < 0) {
    problem = std::strerror(errno);
    return std::nullopt;
  }
  struct stat st;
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
  got = 0;
  if (StopSignalArrived()) return false;
  ssize_t n;
  do n = ::read(static_cast<int>(handle_), buffer, size);
  while (n < 0 && errno == EINTR && !StopSignalArrived());
  got = n > 0 ? static_cast<std::size_t>(n) : 0;
  return n >= 0;
}

}  // namespace velomark
