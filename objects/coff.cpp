// Reads the symbol table of a COFF object in either dialect (18- or 20-byte symbol entries) and
// collects the ID numbers its names carry.
#include <cstdint>
#include <cstring>
#include <vector>

#include "objects/coff_format.h"
#include "objects/harvest.h"
#include "objects/object_reader.h"
#include "base/error_code.h"

namespace velomark {
namespace {

using namespace objects::coff;
using objects::ByteView;

// An inline name unless its first four bytes are zero; then a string-table offset follows.
std::string_view EntryName(const ByteView& entry, const ByteView& strings) {
  if (entry.U32(0) != 0) return entry.FixedString(0, kInlineNameWidth);
  const std::uint32_t offset = entry.U32(kNameOffsetField);
  // The first four bytes of the table are its size, not names.
  if (offset < kStringSizeField) throw ERR_OBJECT_READ;
  return strings.CString(offset);
}

template <class Source>
objects::IdNumbers ReadCoffIds(Source& file, const objects::Window& window, const Dialect& dialect) {
  std::uint8_t headerBytes[kFileHeaderSize];
  objects::ReadAt(file, window, 0, headerBytes, kFileHeaderSize);
  const ByteView header(headerBytes, kFileHeaderSize);
  const std::uint32_t symbolsAt = header.U32(kFSymptr);
  const std::uint32_t entryCount = header.U32(kFNsyms);
  if (symbolsAt == 0 || entryCount == 0) throw ERR_OBJECT_READ;

  const std::uint32_t symbolsSize = objects::CheckedMul(entryCount, dialect.entrySize);
  const std::vector<std::uint8_t> symbolBytes = objects::ReadTable(file, window, symbolsAt, symbolsSize);

  // The string table follows the symbol table directly, where the read above has left the file.
  std::uint8_t sizeBytes[kStringSizeField];
  window.At(objects::CheckedAdd(symbolsAt, symbolsSize), kStringSizeField);
  objects::ReadExactly(file, sizeBytes, kStringSizeField);
  const std::uint32_t stringsSize = ByteView(sizeBytes, kStringSizeField).U32(0);
  std::vector<std::uint8_t> stringBytes;  // empty: no string table
  if (stringsSize != 0) {
    if (stringsSize < kStringSizeField) throw ERR_OBJECT_READ;
    const std::uint32_t namesAt = objects::CheckedAdd(objects::CheckedAdd(symbolsAt, symbolsSize), kStringSizeField);
    stringBytes = objects::ReadTable(file, window, namesAt, stringsSize - kStringSizeField, kStringSizeField);
    std::memcpy(stringBytes.data(), sizeBytes, kStringSizeField);
  }

  const ByteView symbols(symbolBytes);
  const ByteView strings(stringBytes);
  objects::IdNumbers ids;
  // Auxiliary entries are stepped over; a count that runs past the table ends the walk.
  for (std::uint64_t i = 0; i < entryCount;) {
    const ByteView entry = symbols.Sub(static_cast<std::size_t>(i) * dialect.entrySize, dialect.entrySize);
    if (entry.U8(dialect.classOffset) == dialect.examinedClass) ids.Add(EntryName(entry, strings));
    i += 1u + entry.U8(dialect.auxCountOffset);
  }
  return ids;
}

}  // namespace

objects::IdNumbers ReadCoff18Ids(FileHandle file, const objects::Window& window) {
  objects::OnDisk disk{file};
  return ReadCoffIds(disk, window, kCoff18);
}
objects::IdNumbers ReadCoff20Ids(FileHandle file, const objects::Window& window) {
  objects::OnDisk disk{file};
  return ReadCoffIds(disk, window, kCoff20);
}
objects::IdNumbers ReadCoff18Ids(objects::InMemory& bytes, const objects::Window& window) {
  return ReadCoffIds(bytes, window, kCoff18);
}
objects::IdNumbers ReadCoff20Ids(objects::InMemory& bytes, const objects::Window& window) {
  return ReadCoffIds(bytes, window, kCoff20);
}

}  // namespace velomark
