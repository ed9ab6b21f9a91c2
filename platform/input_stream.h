// Reading a stream as it arrives: a file, a FIFO, a serial device or standard input, where a read
// returns what there is rather than waiting to fill the buffer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace velomark {

class InputStream {
 public:
  // Standard input.
  InputStream();
  // `file` opened for reading, whatever kind of file it is but a folder; `problem` says why not.
  static std::optional<InputStream> Open(const std::filesystem::path& file, std::string& problem);
  InputStream(InputStream&& other) noexcept;
  InputStream& operator=(InputStream&&) = delete;
  ~InputStream();

  // Up to `size` bytes, as many as are there once any are; 0 at the end. False when it fails.
  bool Read(void* buffer, std::size_t size, std::size_t& got);

 private:
  explicit InputStream(std::intptr_t handle, bool owned) : handle_(handle), owned_(owned) {}
  std::intptr_t handle_;
  bool owned_;
};

}  // namespace velomark
