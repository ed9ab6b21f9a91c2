// Decimal numbers as the state file holds them, read faster than from_chars reads them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace velomark::records {

// Eight ASCII digits at `p` as their value, where all eight are digits (a little-endian load).
inline bool EightDigits(const char* p, std::uint64_t& value) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if (((w & 0xF0F0F0F0F0F0F0F0) | (((w + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) != 0x3333333333333333)
    return false;
  w -= 0x3030303030303030;
  w = w * 10 + (w >> 8);  // each pair of digits in the lower byte of its two
  value = ((w & 0x000000FF000000FF) * (100 + (1000000ull << 32)) +
           ((w >> 16) & 0x000000FF000000FF) * (1 + (10000ull << 32))) >>
          32;
  return true;
}

// A decimal number as from_chars reads it (a '-' only for a signed type), with `at` past its
// digits; false when there are none or it does not fit. Most of a state's bytes are digits, the
// times in nanoseconds nineteen each: eight are taken at a time, which from_chars does not.
template <class T>
bool Decimal(const char*& at, const char* last, T& value) {
  const bool negative = std::is_signed_v<T> && at != last && *at == '-';
  const char* digits = at + (negative ? 1 : 0);
  const char* p = digits;
  std::uint64_t n = 0;
  std::uint64_t eight = 0;
  if constexpr (std::endian::native == std::endian::little)
    while (p - digits <= 8 && last - p >= 8 && EightDigits(p, eight)) {
      n = n * 100000000 + eight;
      p += 8;
    }
  // Nineteen digits fit in 64 bits.
  const char* const stop = last - digits > 19 ? digits + 19 : last;
  for (; p != stop; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) break;
    n = n * 10 + digit;
  }
  if (p == digits) return false;
  bool fits = true;
  for (; p != last && static_cast<unsigned char>(*p - '0') < 10; ++p)
    fits = fits && !__builtin_mul_overflow(n, 10, &n) && !__builtin_add_overflow(n, *p - '0', &n);
  at = p;
  using Unsigned = std::make_unsigned_t<T>;
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
  if (!fits || n > limit) return false;
  value = negative ? static_cast<T>(Unsigned(0) - static_cast<Unsigned>(n)) : static_cast<T>(n);
  return true;
}

}  // namespace velomark::records
