// What the object readers share: bounds-checked views of file bytes in either byte order, table
// reads that never allocate more than the file holds, and the matching of __TRACE_<n> and __LOG_<n>
// names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace velomark::objects {

// Which ELF objects a read takes. The IDE's step, and --renumber with it, reads 32-bit
// little-endian ones alone, as it always has. The command's own numbering reads both classes in
// both byte orders, so that a simulator's, an AArch64 or an RV64 port's objects hold their IDs too.
enum class ElfReach { kIdeStep, kEveryElf };

enum class ByteOrder { kLittle, kBig };

// Bytes read from an object file; any access outside them is ERR_OBJECT_READ. Its numbers are
// little-endian unless it is told otherwise, and a part of it keeps its order.
class ByteView {
 public:
  ByteView() = default;
  ByteView(const std::uint8_t* data, std::size_t size, ByteOrder order = ByteOrder::kLittle)
      : data_(data), size_(size), order_(order) {}
  explicit ByteView(const std::vector<std::uint8_t>& bytes, ByteOrder order = ByteOrder::kLittle)
      : data_(bytes.data()), size_(bytes.size()), order_(order) {}

  std::size_t size() const { return size_; }
  std::uint8_t U8(std::size_t at) const;
  std::uint16_t U16(std::size_t at) const;
  std::uint32_t U32(std::size_t at) const;
  std::uint64_t U64(std::size_t at) const;
  ByteView Sub(std::size_t at, std::size_t size) const;
  // The string at `at` up to its NUL, which must lie inside the view.
  std::string_view CString(std::size_t at) const;
  // `width` bytes at `at`, cut at the first NUL if there is one.
  std::string_view FixedString(std::size_t at, std::size_t width) const;

 private:
  void Require(std::size_t at, std::size_t size) const;

  // The `width` bytes at `at` as a number in the view's order.
  std::uint64_t Number(std::size_t at, std::size_t width) const;

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  ByteOrder order_ = ByteOrder::kLittle;
};

// File offsets and sizes are 32-bit; a result that does not fit is ERR_OBJECT_READ.
std::uint32_t CheckedAdd(std::uint32_t a, std::uint32_t b);
std::uint32_t CheckedMul(std::uint32_t a, std::uint32_t b);
// A 64-bit object's offset or size, which must fit 32 bits as well.
std::uint32_t Narrowed(std::uint64_t value);

// Where an object lies in its file: the whole file, or the bytes of an archive member. The
// readers' offsets are relative to `base`, and nothing at or past `size` is read.
struct Window {
  std::uint32_t base = 0;
  std::uint32_t size = std::numeric_limits<std::uint32_t>::max();  // the whole file, however long

  // The file offset of the `length` bytes at `offset`; ERR_OBJECT_READ when they leave the window.
  std::uint32_t At(std::uint32_t offset, std::uint32_t length) const;
};

// Where a reader's bytes come from: an open file, read through the file system where the reader
// seeks...
struct OnDisk {
  FileHandle file;
  bool Seek(std::uint32_t offset) { return Files().Seek(file, offset); }
  bool Read(void* buffer, std::uint32_t size, std::uint32_t* done) { return Files().Read(file, buffer, size, done); }
};
// ...or a whole file already in memory, read as the file would be: seeks anywhere succeed, reads
// stop at its end.
class InMemory {
 public:
  InMemory(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Seek(std::uint32_t offset) {
    at_ = offset;
    return true;
  }
  bool Read(void* buffer, std::uint32_t size, std::uint32_t* done);

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Seeks to `offset`; ERR_OBJECT_READ on failure.
template <class Source>
void SeekTo(Source& source, std::uint32_t offset);
// Reads exactly `size` bytes at the current position into a caller's fixed buffer.
template <class Source>
void ReadExactly(Source& source, void* buffer, std::uint32_t size);
// Seeks to `offset` in the window and reads exactly `size` bytes there.
template <class Source>
void ReadAt(Source& source, const Window& window, std::uint32_t offset, void* buffer, std::uint32_t size);
// Reads the `size` bytes at `offset` in the window into a new buffer, behind `lead` zero bytes. A
// header that claims more than the file has fails without a large allocation: a table of up to
// kSmallTable bytes is read into a fixed buffer first, a larger one only after a one-byte probe at
// its last byte shows that the file holds it. ERR_OBJECT_READ for anything short, failed or
// outside the window.
inline constexpr std::uint32_t kSmallTable = 4096;
template <class Source>
std::vector<std::uint8_t> ReadTable(Source& source, const Window& window, std::uint32_t offset, std::uint32_t size,
                                    std::uint32_t lead = 0);

// The same on an open file.
inline void SeekTo(FileHandle file, std::uint32_t offset) {
  OnDisk disk{file};
  SeekTo(disk, offset);
}
inline void ReadExactly(FileHandle file, void* buffer, std::uint32_t size) {
  OnDisk disk{file};
  ReadExactly(disk, buffer, size);
}
inline void ReadAt(FileHandle file, const Window& window, std::uint32_t offset, void* buffer, std::uint32_t size) {
  OnDisk disk{file};
  ReadAt(disk, window, offset, buffer, size);
}
inline std::vector<std::uint8_t> ReadTable(FileHandle file, const Window& window, std::uint32_t offset,
                                           std::uint32_t size, std::uint32_t lead = 0) {
  OnDisk disk{file};
  return ReadTable(disk, window, offset, size, lead);
}

// `text` begins with exactly `prefix`, followed by what "%d" converts: white space skipped, an
// optional sign, at least one digit, the rest ignored. A number beyond 32 bits wraps modulo 2^32.
bool ScanNumberAfter(std::string_view text, std::string_view prefix, std::int32_t* value);

// The numbers that one object's __TRACE_<n> and __LOG_<n> names carry, in symbol-table order.
class IdNumbers {
 public:
  // "__TRACE_%d" is tried first, then "__LOG_%d"; other names are passed over.
  void Add(std::string_view name);
  // Appends another object's numbers after these.
  void Append(const IdNumbers& other);

  const std::vector<std::int32_t>& trace() const { return trace_; }
  const std::vector<std::int32_t>& log() const { return log_; }

 private:
  std::vector<std::int32_t> trace_;
  std::vector<std::int32_t> log_;
};

}  // namespace velomark::objects
