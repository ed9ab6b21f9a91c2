// The free __TRACE and __LOG IDs of one build step.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "numbering/statement.h"

namespace velomark {

class IdPools {
 public:
  static constexpr std::uint8_t kFirstTraceId = RangeOf(SK_TRACE).first;
  static constexpr std::uint8_t kLastTraceId = RangeOf(SK_TRACE).last;
  static constexpr std::uint8_t kFirstLogId = RangeOf(SK_LOG).first;
  static constexpr std::uint8_t kLastLogId = RangeOf(SK_LOG).last;

  // Makes both pools whole again without emptying them first.
  void Fill();
  // Removes the IDs (low 8 bits of each number) of one object file, all or nothing;
  // throws ERR_TRACE_LIMIT or ERR_LOG_LIMIT for a value that is not free.
  void ReserveIds(const std::vector<std::int32_t>& traceNumbers, const std::vector<std::int32_t>& logNumbers);
  // Removes and returns the smallest free ID of the kind; throws when none is left.
  std::uint8_t TakeSmallestId(StatementKind kind);
  // Empties both, LogIdPool first.
  void Clear();

  std::set<std::uint8_t> TraceIdPool;
  std::set<std::uint8_t> LogIdPool;
};

}  // namespace velomark
