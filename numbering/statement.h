// A found __TRACE or __LOG statement and the list the scanners fill.
#pragma once

#include <cstdint>
#include <deque>

namespace velomark {

enum StatementKind : std::int32_t {
  SK_TRACE = 1,
  SK_LOG = 2,
};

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
