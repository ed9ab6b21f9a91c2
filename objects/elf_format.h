// The parts of ELF that the symbol reader looks at: record sizes, field offsets within each record,
// and the values it tests; those of 32-bit objects by name, those of both classes in a Layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velomark::objects::elf {

// e_ident's class byte, which tells a 64-bit object, and its data byte, which tells a big-endian one.
inline constexpr std::size_t kEiClass = 4, kEiData = 5;
inline constexpr std::uint8_t kElfClass32 = 1, kElfClass64 = 2;
inline constexpr std::uint8_t kElfData2Lsb = 1, kElfData2Msb = 2;
// Elf32_Ehdr.
inline constexpr std::uint32_t kEhdrSize = 52;
inline constexpr std::size_t kEType = 16, kEMachine = 18, kEVersion = 20, kEShoff = 32, kEEhsize = 40, kEShentsize = 46,
                             kEShnum = 48, kEShstrndx = 50;
// Elf32_Shdr.
inline constexpr std::uint32_t kShdrSize = 40;
inline constexpr std::size_t kShType = 4, kShOffset = 16, kShSize = 20, kShLink = 24, kShEntsize = 36;
// Elf32_Sym.
inline constexpr std::uint32_t kSymSize = 16;
inline constexpr std::size_t kStName = 0, kStInfo = 12, kStShndx = 14;

// Elf64_Ehdr, Elf64_Shdr and Elf64_Sym.
inline constexpr std::uint32_t kEhdr64Size = 64, kShdr64Size = 64, kSym64Size = 24;

// Where one class keeps what the reader looks at. In a 64-bit object the offsets and sizes of the
// header and of a section header are 8 bytes wide.
struct Layout {
  std::uint32_t ehdrSize;
  std::size_t eShoff, eEhsize, eShentsize, eShnum, eShstrndx;
  std::uint32_t shdrSize;
  std::size_t shType, shOffset, shSize, shEntsize;
  std::uint32_t symSize;
  std::size_t stName, stInfo;
  bool wide;
};

inline constexpr Layout kElf32{kEhdrSize, kEShoff, kEEhsize,   kEShentsize, kEShnum, kEShstrndx, kShdrSize, kShType,
                               kShOffset, kShSize, kShEntsize, kSymSize,    kStName, kStInfo,    false};
inline constexpr Layout kElf64{kEhdr64Size, 40, 52, 58, 60, 62, kShdr64Size, 4, 24, 32, 56, kSym64Size, 0, 4, true};

inline constexpr std::uint32_t kShtProgbits = 1, kShtSymtab = 2, kShtStrtab = 3;
inline constexpr std::uint8_t kSttNotype = 0, kSttObject = 1, kSttFunc = 2, kSttSection = 3, kSttFile = 4;
inline constexpr std::uint8_t kStbLocal = 0, kStbGlobal = 1, kStbWeak = 2;

// st_info holds the binding in its high four bits and the type in its low four.
constexpr std::uint8_t StInfo(std::uint8_t bind, std::uint8_t type) {
  return static_cast<std::uint8_t>(bind << 4 | (type & 0x0F));
}
constexpr std::uint8_t StBind(std::uint8_t info) { return info >> 4; }
constexpr std::uint8_t StType(std::uint8_t info) { return info & 0x0F; }

}  // namespace velomark::objects::elf
