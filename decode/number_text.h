// Numbers as the decoder's lines and messages spell them, appended to the text being built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velomark::decode {

inline void AppendDecimal(std::string& out, std::uint64_t n) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  do *--p = static_cast<char>('0' + n % 10);
  while ((n /= 10) != 0);
  out.append(p, static_cast<std::size_t>(end - p));
}

// "0x" and the digits, without leading zeros; eight digits when `wide`.
inline void AppendHex(std::string& out, std::uint32_t n, bool wide = false) {
  static const char kDigits[] = "0123456789abcdef";
  char digits[10];
  int count = 0;
  do {
    digits[9 - count++] = kDigits[n & 0xF];
    n >>= 4;
  } while (n != 0 || (wide && count < 8));
  out += "0x";
  out.append(digits + 10 - count, static_cast<std::size_t>(count));
}

}  // namespace velomark::decode
