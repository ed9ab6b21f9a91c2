// The two kinds of statement and the IDs each may hold: the one home of the ranges, which the
// engine's messages, the scanners, the plan, the map and the decoder all take from here.
#pragma once

#include <cstdint>

namespace velomark {

enum StatementKind : std::int32_t {
  SK_TRACE = 1,
  SK_LOG = 2,
};

// The IDs a kind may hold, first to last. Every table of IDs is indexed by the ID itself and has
// kIdSlots entries, so one table serves either kind.
struct IdRange {
  int first;
  int last;

  constexpr int Count() const { return last - first + 1; }
  constexpr bool Holds(long long id) const { return id >= first && id <= last; }
};

inline constexpr int kIdSlots = 0x80;

constexpr IdRange RangeOf(StatementKind kind) { return kind == SK_TRACE ? IdRange{0x40, 0x7F} : IdRange{0x00, 0x7F}; }

}  // namespace velomark
