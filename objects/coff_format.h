// The parts of COFF that the symbol reader looks at, for both dialects: the file header, the
// symbol entry, the string table, and where an 18-byte entry differs from a 20-byte one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velomark::objects::coff {

// File header.
inline constexpr std::uint32_t kFileHeaderSize = 20;
inline constexpr std::size_t kFMagic = 0, kFNscns = 2, kFTimdat = 4, kFSymptr = 8, kFNsyms = 12, kFOpthdr = 16,
                             kFFlags = 18;

// A symbol entry's name: eight bytes inline, or four zero bytes and then a string-table offset.
inline constexpr std::size_t kInlineNameWidth = 8;
inline constexpr std::size_t kNameOffsetField = 4;

// The string table begins with its own size, these four bytes included.
inline constexpr std::uint32_t kStringSizeField = 4;

struct Dialect {
  std::uint16_t magic;         // what its objects begin with
  std::uint32_t entrySize;     // of a symbol entry and of an auxiliary entry
  std::size_t classOffset;     // storage class within an entry
  std::size_t auxCountOffset;  // auxiliary-entry count within an entry
  std::uint8_t examinedClass;  // the storage class whose names are matched
};

inline constexpr Dialect kCoff18{0x0034, 18, 16, 17, 2 /* C_EXT */};
inline constexpr Dialect kCoff20{0x0040, 20, 18, 19, 6 /* C_LABEL */};

}  // namespace velomark::objects::coff
