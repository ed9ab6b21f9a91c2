// Reads the symbol table of an ELF object and collects the ID numbers its names carry: 32-bit
// little-endian ones for the IDE's step, either class in either byte order for the command.
#include <cstdint>
#include <vector>

#include "objects/elf_format.h"
#include "objects/harvest.h"
#include "objects/object_reader.h"
#include "base/error_code.h"

namespace velomark {

using namespace objects::elf;
using objects::ByteOrder;
using objects::ByteView;

namespace {

// An offset or a size of a header: 8 bytes in a 64-bit object.
std::uint32_t Address(const ByteView& view, std::size_t at, const Layout& layout) {
  return layout.wide ? objects::Narrowed(view.U64(at)) : view.U32(at);
}

template <class Source>
objects::IdNumbers ReadElf(Source& file, const objects::Window& window, objects::ElfReach reach) {
  std::uint8_t headerBytes[kEhdr64Size];
  objects::ReadAt(file, window, 0, headerBytes, kEhdrSize);
  // The IDE's step reads every file as 32-bit little-endian, whatever its e_ident says: 64-bit and
  // big-endian files fail at the sizes below. The command takes the class and the order from it.
  const Layout* layout = &kElf32;
  ByteOrder order = ByteOrder::kLittle;
  if (reach == objects::ElfReach::kEveryElf) {
    if (headerBytes[kEiData] == kElfData2Msb) order = ByteOrder::kBig;
    if (headerBytes[kEiClass] == kElfClass64) {
      layout = &kElf64;
      objects::ReadAt(file, window, 0, headerBytes, kEhdr64Size);
    }
  }
  const ByteView header(headerBytes, layout->ehdrSize, order);
  const std::uint16_t sectionCount = header.U16(layout->eShnum);
  if (header.U16(layout->eEhsize) != layout->ehdrSize || sectionCount == 0 ||
      header.U16(layout->eShentsize) != layout->shdrSize) {
    throw ERR_OBJECT_READ;
  }
  const std::uint16_t sectionNamesIndex = header.U16(layout->eShstrndx);
  const std::vector<std::uint8_t> sectionBytes =
      objects::ReadTable(file, window, Address(header, layout->eShoff, *layout), sectionCount * layout->shdrSize);
  const ByteView sections(sectionBytes, order);

  // Each table is read when its header is reached; a later one of the same kind replaces it.
  bool haveSymbols = false;
  std::vector<std::uint8_t> symbolBytes;
  std::uint32_t symbolCount = 0;
  std::vector<std::uint8_t> nameBytes;
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const ByteView section = sections.Sub(i * layout->shdrSize, layout->shdrSize);
    const std::uint32_t type = section.U32(layout->shType);
    if (type == kShtSymtab) {
      const std::uint32_t size = Address(section, layout->shSize, *layout);
      const std::uint32_t entrySize = Address(section, layout->shEntsize, *layout);
      if (entrySize == 0) throw ERR_OBJECT_READ;
      const std::uint32_t count = size / entrySize;
      if (static_cast<std::uint64_t>(count) * layout->symSize > size) throw ERR_OBJECT_READ;
      symbolBytes = objects::ReadTable(file, window, Address(section, layout->shOffset, *layout), size);
      symbolCount = count;
      haveSymbols = true;
    } else if (type == kShtStrtab && i != sectionNamesIndex) {
      nameBytes = objects::ReadTable(file, window, Address(section, layout->shOffset, *layout),
                                     Address(section, layout->shSize, *layout));
    }
  }
  if (!haveSymbols) throw ERR_NO_SYMBOL_TABLE;

  // With no symbol string table the view is empty, so any name looked up in it fails.
  const ByteView symbols(symbolBytes, order);
  const ByteView names(nameBytes);
  objects::IdNumbers ids;
  for (std::uint32_t k = 0; k < symbolCount; ++k) {
    const ByteView symbol = symbols.Sub(k * layout->symSize, layout->symSize);
    const std::uint8_t info = symbol.U8(layout->stInfo);
    if (StType(info) == kSttNotype && StBind(info) == kStbGlobal) ids.Add(names.CString(symbol.U32(layout->stName)));
  }
  return ids;
}

}  // namespace

objects::IdNumbers ReadElfIds(FileHandle file, const objects::Window& window) {
  objects::OnDisk disk{file};
  return ReadElf(disk, window, objects::ElfReach::kIdeStep);
}
objects::IdNumbers ReadElfIds(objects::InMemory& bytes, const objects::Window& window) {
  return ReadElf(bytes, window, objects::ElfReach::kIdeStep);
}
objects::IdNumbers ReadEveryElfIds(FileHandle file, const objects::Window& window) {
  objects::OnDisk disk{file};
  return ReadElf(disk, window, objects::ElfReach::kEveryElf);
}
objects::IdNumbers ReadEveryElfIds(objects::InMemory& bytes, const objects::Window& window) {
  return ReadElf(bytes, window, objects::ElfReach::kEveryElf);
}

}  // namespace velomark
