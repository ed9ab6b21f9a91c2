// The capture's records as the example's trace port writes them (examples/src/trace_port.c), the
// one place the decoder takes them from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velomark::decode {

// A capture is 32-bit little-endian words, or with --format text the same words as numbers (0x
// and hexadecimal digits, or decimal digits) between blanks.
inline constexpr std::size_t kWordBytes = 4;

// A __TRACE record is its ID alone, one word.
// A __LOG record is kLogRecord plus its ID, then the value: two words.
inline constexpr std::uint32_t kLogRecord = 0x100;
// The map's fingerprint record is kFingerprintRecord, then the fingerprint (VELOMARK_MAP_FINGERPRINT
// of the header that --id-header writes): two words.
inline constexpr std::uint32_t kFingerprintRecord = 0x200;

constexpr std::uint32_t WordAt(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace velomark::decode
