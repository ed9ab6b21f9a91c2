// Reads the symbol table of a 32-bit little-endian ELF object and collects the ID numbers its names carry.
#include <cstdint>
#include <vector>

#include "numbering/error_code.h"
#include "objects/harvest.h"
#include "objects/object_reader.h"

namespace velomark {
namespace {

using objects::ByteView;

constexpr std::uint32_t kEhdrSize = 52;
constexpr std::uint32_t kShdrSize = 40;
constexpr std::uint32_t kSymSize = 16;

// Elf32_Ehdr fields.
constexpr std::size_t kEShoff = 32;
constexpr std::size_t kEEhsize = 40;
constexpr std::size_t kEShentsize = 46;
constexpr std::size_t kEShnum = 48;
constexpr std::size_t kEShstrndx = 50;
// Elf32_Shdr fields.
constexpr std::size_t kShType = 4;
constexpr std::size_t kShOffset = 16;
constexpr std::size_t kShSize = 20;
constexpr std::size_t kShEntsize = 36;
// Elf32_Sym fields.
constexpr std::size_t kStName = 0;
constexpr std::size_t kStInfo = 12;

constexpr std::uint32_t kShtSymtab = 2;
constexpr std::uint32_t kShtStrtab = 3;
constexpr std::uint8_t kSttNotype = 0;
constexpr std::uint8_t kStbGlobal = 1;

}  // namespace

objects::IdNumbers ReadElfIds(FileHandle file) {
  std::uint8_t headerBytes[kEhdrSize];
  objects::SeekTo(file, 0);
  objects::ReadExactly(file, headerBytes, kEhdrSize);
  const ByteView header(headerBytes, kEhdrSize);
  // 64-bit and big-endian files fail here.
  const std::uint16_t sectionCount = header.U16(kEShnum);
  if (header.U16(kEEhsize) != kEhdrSize || sectionCount == 0 || header.U16(kEShentsize) != kShdrSize) {
    throw ERR_OBJECT_READ;
  }
  const std::uint16_t sectionNamesIndex = header.U16(kEShstrndx);
  const std::vector<std::uint8_t> sectionBytes =
      objects::ReadTable(file, header.U32(kEShoff), sectionCount * kShdrSize);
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
      symbolBytes = objects::ReadTable(file, section.U32(kShOffset), size);
      symbolCount = count;
      haveSymbols = true;
    } else if (type == kShtStrtab && i != sectionNamesIndex) {
      nameBytes = objects::ReadTable(file, section.U32(kShOffset), size);
    }
  }
  if (!haveSymbols) throw ERR_STALE_CHECK;

  // With no symbol string table the view is empty, so any name looked up in it fails.
  const ByteView symbols(symbolBytes);
  const ByteView names(nameBytes);
  objects::IdNumbers ids;
  for (std::uint32_t k = 0; k < symbolCount; ++k) {
    const ByteView symbol = symbols.Sub(k * kSymSize, kSymSize);
    const std::uint8_t info = symbol.U8(kStInfo);
    if ((info & 0x0F) == kSttNotype && (info >> 4) == kStbGlobal) ids.Add(names.CString(symbol.U32(kStName)));
  }
  return ids;
}

}  // namespace velomark
