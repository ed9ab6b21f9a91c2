// Reads the symbol table of a 32-bit little-endian ELF object and collects the ID numbers its names carry.
#include <cstdint>
#include <vector>

#include "objects/elf_format.h"
#include "objects/harvest.h"
#include "objects/object_reader.h"
#include "base/error_code.h"

namespace velomark {

using namespace objects::elf;
using objects::ByteView;

namespace {

template <class Source>
objects::IdNumbers ReadElf(Source& file, const objects::Window& window) {
  std::uint8_t headerBytes[kEhdrSize];
  objects::ReadAt(file, window, 0, headerBytes, kEhdrSize);
  const ByteView header(headerBytes, kEhdrSize);
  // 64-bit and big-endian files fail here.
  const std::uint16_t sectionCount = header.U16(kEShnum);
  if (header.U16(kEEhsize) != kEhdrSize || sectionCount == 0 || header.U16(kEShentsize) != kShdrSize) {
    throw ERR_OBJECT_READ;
  }
  const std::uint16_t sectionNamesIndex = header.U16(kEShstrndx);
  const std::vector<std::uint8_t> sectionBytes =
      objects::ReadTable(file, window, header.U32(kEShoff), sectionCount * kShdrSize);
  const ByteView sections(sectionBytes);

  // Each table is read when its header is reached; a later one of the same kind replaces it.
  bool haveSymbols = false;
  std::vector<std::uint8_t> symbolBytes;
  std::uint32_t symbolCount = 0;
  std::vector<std::uint8_t> nameBytes;
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const ByteView section = sections.Sub(i * kShdrSize, kShdrSize);
    const std::uint32_t type = section.U32(kShType);
    const std::uint32_t size = section.U32(kShSize);
    if (type == kShtSymtab) {
      const std::uint32_t entrySize = section.U32(kShEntsize);
      if (entrySize == 0) throw ERR_OBJECT_READ;
      const std::uint32_t count = size / entrySize;
      if (static_cast<std::uint64_t>(count) * kSymSize > size) throw ERR_OBJECT_READ;
      symbolBytes = objects::ReadTable(file, window, section.U32(kShOffset), size);
      symbolCount = count;
      haveSymbols = true;
    } else if (type == kShtStrtab && i != sectionNamesIndex) {
      nameBytes = objects::ReadTable(file, window, section.U32(kShOffset), size);
    }
  }
  if (!haveSymbols) throw ERR_NO_SYMBOL_TABLE;

  // With no symbol string table the view is empty, so any name looked up in it fails.
  const ByteView symbols(symbolBytes);
  const ByteView names(nameBytes);
  objects::IdNumbers ids;
  for (std::uint32_t k = 0; k < symbolCount; ++k) {
    const ByteView symbol = symbols.Sub(k * kSymSize, kSymSize);
    const std::uint8_t info = symbol.U8(kStInfo);
    if (StType(info) == kSttNotype && StBind(info) == kStbGlobal) ids.Add(names.CString(symbol.U32(kStName)));
  }
  return ids;
}

}  // namespace

objects::IdNumbers ReadElfIds(FileHandle file, const objects::Window& window) {
  objects::OnDisk disk{file};
  return ReadElf(disk, window);
}
objects::IdNumbers ReadElfIds(objects::InMemory& bytes, const objects::Window& window) {
  return ReadElf(bytes, window);
}

}  // namespace velomark
