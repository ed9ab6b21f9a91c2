// A found __TRACE or __LOG statement and the list the scanners fill.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "base/statement_kind.h"

namespace velomark {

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
