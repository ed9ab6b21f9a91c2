// A small ID map and captures of its records, for the decoder's tests and velomark decode's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "numbering/statement.h"
#include "records/map_format.h"

namespace velomark::testing {

inline records::IdMap TestMap() {
  records::IdMap map;
  map.entries = {{SK_TRACE, 0x40, "src/a.c", 3, "__TRACE(0x40)"}, {SK_LOG, 2, "include/ring.h", 35, "__LOG(0x2, x)"}};
  map.retired = {{SK_TRACE, 0x47, "src/old.c", 9, "__TRACE(0x47)"}, {SK_LOG, 5, "src/old.c", 12, "__LOG(5, v)"}};
  return map;
}

// The capture of `words`, as the trace port writes them.
inline std::string Words(const std::vector<std::uint32_t>& words) {
  std::string bytes;
  for (std::uint32_t w : words)
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(w >> shift);
  return bytes;
}

}  // namespace velomark::testing
