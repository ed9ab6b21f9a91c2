// A found __TRACE or __LOG statement and the list the scanners fill.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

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

constexpr IdRange RangeOf(StatementKind kind) {
  return kind == SK_TRACE ? IdRange{0x40, 0x7F} : IdRange{0x00, 0x7F};
}

// The keyword of the kind, as messages and the map name it.
const char* KindName(StatementKind kind);

// An ID as it is written into a source: "0", or "0x" and lower-case hex digits.
std::string IdText(int id);

struct StatementRef {
  StatementKind kind;
  std::uint32_t offset;  // first byte of the ID argument

  bool operator==(const StatementRef&) const = default;
};

// For readable test failures.
template <class Stream>
Stream& operator<<(Stream& os, const StatementRef& s) {
  os << (s.kind == SK_TRACE ? "TRACE@" : "LOG@") << s.offset;
  return os;
}

// In file order; the rewriter consumes it from the front.
using StatementList = std::deque<StatementRef>;

}  // namespace velomark
