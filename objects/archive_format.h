// The layout of an `ar` archive as the member walk reads it: the magic, the 60-byte member
// header and its fields, and the names that the GNU and BSD formats give their special members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velomark::objects::ar {

inline constexpr std::string_view kMagic = "!<arch>\n";
// A thin archive stores its symbol and long-name tables; its members are named by paths relative
// to its folder and read from there. "/<offset>:<at>" names the member whose header is at `at` in
// the regular archive that the long name names.
inline constexpr std::string_view kThinMagic = "!<thin>\n";
static_assert(kThinMagic.size() == kMagic.size());

// Member header: text fields padded with blanks, the size in decimal.
inline constexpr std::uint32_t kHeaderSize = 60;
inline constexpr std::size_t kNameAt = 0, kNameWidth = 16, kSizeAt = 48, kSizeWidth = 10, kEndAt = 58;
inline constexpr std::string_view kHeaderEnd = "`\n";

// GNU: symbol tables, the long-name table, and "/<offset>" into it; names end with '/'.
inline constexpr std::string_view kGnuSymbols = "/", kGnuSymbols64 = "/SYM64/", kGnuLongNames = "//";
// BSD: "#1/<length>" puts the name in front of the data; symbol tables begin with this name.
inline constexpr std::string_view kBsdLongName = "#1/", kBsdSymbols = "__.SYMDEF";

}  // namespace velomark::objects::ar
