// Bounds-checked object-file access and symbol-name matching shared by the ELF and COFF readers.
#include "objects/object_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/error_code.h"

namespace velomark::objects {

// Compares `size` with what is left after `at` instead of adding the two, so that huge values
// cannot wrap. Zero bytes at the very end (at == size_) are allowed.
void ByteView::Require(std::size_t at, std::size_t size) const {
  if (at > size_ || size > size_ - at) throw ERR_OBJECT_READ;
}

std::uint8_t ByteView::U8(std::size_t at) const {
  Require(at, 1);
  return data_[at];
}

// Takes the most significant byte first in either order: the little-endian bytes 34 12 are visited
// as 0x12, then 0x34, giving 0x1234. `width` must be at most 8, or the top bytes are shifted out.
std::uint64_t ByteView::Number(std::size_t at, std::size_t width) const {
  Require(at, width);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t byte = order_ == ByteOrder::kLittle ? width - 1 - i : i;
    value = value << 8 | data_[at + byte];
  }
  return value;
}

std::uint16_t ByteView::U16(std::size_t at) const { return static_cast<std::uint16_t>(Number(at, 2)); }
std::uint32_t ByteView::U32(std::size_t at) const { return static_cast<std::uint32_t>(Number(at, 4)); }
std::uint64_t ByteView::U64(std::size_t at) const { return Number(at, 8); }

// The part keeps the byte order and shares the bytes, so the data must outlive it.
ByteView ByteView::Sub(std::size_t at, std::size_t size) const {
  Require(at, size);
  return ByteView(data_ + at, size, order_);
}

// Unlike Require, this refuses at == size_, as even an empty string needs its NUL. The search
// stops at the end of the view.
std::string_view ByteView::CString(std::size_t at) const {
  if (at >= size_) throw ERR_OBJECT_READ;
  const void* nul = std::memchr(data_ + at, 0, size_ - at);
  if (!nul) throw ERR_OBJECT_READ;
  return std::string_view(reinterpret_cast<const char*>(data_ + at),
                          static_cast<const std::uint8_t*>(nul) - (data_ + at));
}

// A name may fill the whole width without a NUL: in 8 bytes, __LOG_12 gives 8 characters and
// __LOG_7 gives 7.
std::string_view ByteView::FixedString(std::size_t at, std::size_t width) const {
  Require(at, width);
  const void* nul = std::memchr(data_ + at, 0, width);
  std::size_t length = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - (data_ + at)) : width;
  return std::string_view(reinterpret_cast<const char*>(data_ + at), length);
}

// Subtracting from the maximum keeps the test itself from wrapping.
std::uint32_t CheckedAdd(std::uint32_t a, std::uint32_t b) {
  if (b > std::numeric_limits<std::uint32_t>::max() - a) throw ERR_OBJECT_READ;
  return a + b;
}

std::uint32_t CheckedMul(std::uint32_t a, std::uint32_t b) {
  std::uint64_t product = static_cast<std::uint64_t>(a) * b;
  if (product > std::numeric_limits<std::uint32_t>::max()) throw ERR_OBJECT_READ;
  return static_cast<std::uint32_t>(product);
}

std::uint32_t Narrowed(std::uint64_t value) {
  if (value > std::numeric_limits<std::uint32_t>::max()) throw ERR_OBJECT_READ;
  return static_cast<std::uint32_t>(value);
}

// Turns an offset within the window into a position in the source. With base 100 and size 50,
// offset 40 and length 10 give 140, while length 11 throws.
std::uint32_t Window::At(std::uint32_t offset, std::uint32_t length) const {
  // No bytes are read wherever they are claimed to be, as a seek past the end of a file alone succeeds.
  if (length == 0) return CheckedAdd(base, std::min(offset, size));
  if (offset > size || length > size - offset) throw ERR_OBJECT_READ;
  return CheckedAdd(base, offset);
}

// At the end of the data this returns true with a short count, which ReadExactly turns into
// ERR_OBJECT_READ. A position past the end leaves nothing to read.
bool InMemory::Read(void* buffer, std::uint32_t size, std::uint32_t* done) {
  const std::size_t left = at_ < size_ ? size_ - at_ : 0;
  *done = static_cast<std::uint32_t>(std::min<std::size_t>(size, left));
  if (*done != 0) std::memcpy(buffer, data_ + at_, *done);
  at_ += *done;
  return true;
}

template <class Source>
void SeekTo(Source& source, std::uint32_t offset) {
  if (!source.Seek(offset)) throw ERR_OBJECT_READ;
}

template <class Source>
void ReadExactly(Source& source, void* buffer, std::uint32_t size) {
  std::uint32_t done = 0;
  if (!source.Read(buffer, size, &done) || done != size) throw ERR_OBJECT_READ;
}

template <class Source>
void ReadAt(Source& source, const Window& window, std::uint32_t offset, void* buffer, std::uint32_t size) {
  SeekTo(source, window.At(offset, size));
  ReadExactly(source, buffer, size);
}

// Returns `lead` zero bytes followed by the `size` bytes read, so offset n of the table is at
// index lead + n.
template <class Source>
std::vector<std::uint8_t> ReadTable(Source& source, const Window& window, std::uint32_t offset, std::uint32_t size,
                                    std::uint32_t lead) {
  const std::size_t total = CheckedAdd(lead, size);
  const std::uint32_t at = window.At(offset, size);
  if (size <= kSmallTable) {
    // Read before anything is allocated: a small table needs no probe, and objects hold mostly
    // small ones.
    std::uint8_t bytes[kSmallTable];
    SeekTo(source, at);
    if (size != 0) ReadExactly(source, bytes, size);
    std::vector<std::uint8_t> table(total);
    if (size != 0) std::memcpy(table.data() + lead, bytes, size);
    return table;
  }
  // A large size is tried out by reading the table's last byte, so that a false one fails before
  // memory is allocated for it.
  std::uint8_t last;
  SeekTo(source, CheckedAdd(at, size - 1));
  ReadExactly(source, &last, 1);
  // The probe has moved the position past the table's last byte.
  SeekTo(source, at);
  std::vector<std::uint8_t> table(total);
  ReadExactly(source, table.data() + lead, size);
  return table;
}

// The templates are defined in this .cpp, so other sources can link to them just for the types
// listed here; a further Source needs its own lines.
template void SeekTo(OnDisk&, std::uint32_t);
template void SeekTo(InMemory&, std::uint32_t);
template void ReadExactly(OnDisk&, void*, std::uint32_t);
template void ReadExactly(InMemory&, void*, std::uint32_t);
template void ReadAt(OnDisk&, const Window&, std::uint32_t, void*, std::uint32_t);
template void ReadAt(InMemory&, const Window&, std::uint32_t, void*, std::uint32_t);
template std::vector<std::uint8_t> ReadTable(OnDisk&, const Window&, std::uint32_t, std::uint32_t, std::uint32_t);
template std::vector<std::uint8_t> ReadTable(InMemory&, const Window&, std::uint32_t, std::uint32_t, std::uint32_t);

namespace {

// White space as "%d" skips it in the C locale; plain comparisons keep bytes above 0x7F harmless.
bool IsScanSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Leaves `value` untouched when it returns false, as it does when no digit follows the prefix,
// blanks and sign.
bool ScanNumberAfter(std::string_view text, std::string_view prefix, std::int32_t* value) {
  if (!text.starts_with(prefix)) return false;
  std::size_t i = prefix.size();
  while (i < text.size() && IsScanSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t firstDigit = i;
  // Unsigned, so that long runs of digits wrap modulo 2^32 instead of overflowing: 4294967361
  // gives 65. After a minus sign, 1 becomes 0xFFFFFFFF, which is -1.
  std::uint32_t magnitude = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i)
    magnitude = magnitude * 10u + static_cast<std::uint32_t>(text[i] - '0');
  if (i == firstDigit) return false;
  *value = static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
  return true;
}

// A name with neither prefix is ignored. Repeated and out-of-range numbers are kept as they come,
// so the reservation can still refuse them.
void IdNumbers::Add(std::string_view name) {
  std::int32_t number;
  if (ScanNumberAfter(name, "__TRACE_", &number)) {
    trace_.push_back(number);
  } else if (ScanNumberAfter(name, "__LOG_", &number)) {
    log_.push_back(number);
  }
}

void IdNumbers::Append(const IdNumbers& other) {
  trace_.insert(trace_.end(), other.trace_.begin(), other.trace_.end());
  log_.insert(log_.end(), other.log_.begin(), other.log_.end());
}

}  // namespace velomark::objects
