// The ID pools: fill, all-or-nothing reservation and smallest-first handing out.
#include "numbering/id_pools.h"

#include "base/error_code.h"

namespace velomark {

// The counters are int because a std::uint8_t could never pass 255, so a range ending there would
// loop forever. Inserting an ID that is already present changes nothing.
void IdPools::Fill() {
  for (int id = kFirstTraceId; id <= kLastTraceId; ++id) TraceIdPool.insert(static_cast<std::uint8_t>(id));
  for (int id = kFirstLogId; id <= kLastLogId; ++id) LogIdPool.insert(static_cast<std::uint8_t>(id));
}

namespace {

// 321 is 0x141 and gives 0x41; -1 wraps to 0xFFFFFFFF and gives 0xFF.
std::uint8_t LowByte(std::int32_t number) { return static_cast<std::uint8_t>(static_cast<std::uint32_t>(number)); }

// Removes each value in turn; returns how many were removed before one was missing.
std::size_t RemoveAll(std::set<std::uint8_t>& pool, const std::vector<std::int32_t>& numbers) {
  std::size_t removed = 0;
  for (std::int32_t n : numbers) {
    // A number listed twice stops here too: for {65, 65} the first erase takes 0x41, the second
    // finds nothing, and 1 is returned.
    if (pool.erase(LowByte(n)) == 0) break;
    ++removed;
  }
  return removed;
}

// `count` must be what RemoveAll returned: the number it stopped at was not free, and putting it
// back would hand out an ID in use.
void PutBack(std::set<std::uint8_t>& pool, const std::vector<std::int32_t>& numbers, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) pool.insert(LowByte(numbers[i]));
}

}  // namespace

void IdPools::ReserveIds(const std::vector<std::int32_t>& traceNumbers, const std::vector<std::int32_t>& logNumbers) {
  // Trace numbers go first, so ERR_TRACE_LIMIT wins when both lists would fail.
  std::size_t traceDone = RemoveAll(TraceIdPool, traceNumbers);
  if (traceDone < traceNumbers.size()) {
    PutBack(TraceIdPool, traceNumbers, traceDone);
    throw ERR_TRACE_LIMIT;
  }
  std::size_t logDone = RemoveAll(LogIdPool, logNumbers);
  if (logDone < logNumbers.size()) {
    // Here traceDone is the whole list, so every trace ID taken above returns.
    PutBack(TraceIdPool, traceNumbers, traceDone);
    PutBack(LogIdPool, logNumbers, logDone);
    throw ERR_LOG_LIMIT;
  }
}

std::uint8_t IdPools::TakeSmallestId(StatementKind kind) {
  std::set<std::uint8_t>& pool = kind == SK_TRACE ? TraceIdPool : LogIdPool;
  if (pool.empty()) throw kind == SK_TRACE ? ERR_TRACE_LIMIT : ERR_LOG_LIMIT;
  std::uint8_t id = *pool.begin();
  pool.erase(pool.begin());
  return id;
}

void IdPools::Clear() {
  LogIdPool.clear();
  TraceIdPool.clear();
}

}  // namespace velomark
