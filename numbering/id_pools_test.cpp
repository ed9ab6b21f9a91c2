/*
 * Checks the pools through their public sets, with exact IDs and error codes. Each test starts
 * from its own pools, most of them from Full(), so no reservation leaks from one test into
 * another. The parameterised cases run ReserveIds once and compare both sets with a second full
 * pair from which only the IDs expected to go were erased. That comparison exposes an ID lost by a
 * failed call as well as one wrongly kept by a successful one.
 */
#include "numbering/id_pools.h"

#include <gtest/gtest.h>

#include "base/error_code.h"

namespace velomark {
namespace {

IdPools Full() {
  IdPools p;
  p.Fill();
  return p;
}

TEST(IdPoolsTest, FillGivesBothRangesAndKeepsWhatIsPresent) {
  IdPools p;
  // 0x45 lies inside the trace range, so the size must still come to 0x7F - 0x40 + 1 = 64.
  p.TraceIdPool.insert(0x45);
  p.Fill();
  EXPECT_EQ(p.TraceIdPool.size(), 64u);
  EXPECT_EQ(*p.TraceIdPool.begin(), 0x40);
  EXPECT_EQ(*p.TraceIdPool.rbegin(), 0x7F);
  EXPECT_EQ(p.LogIdPool.size(), 128u);
  EXPECT_EQ(*p.LogIdPool.begin(), 0x00);
}

TEST(IdPoolsTest, TakeSmallestRunsOutAtTheRangeSize) {
  IdPools p = Full();
  EXPECT_EQ(p.TakeSmallestId(SK_TRACE), 0x40);
  EXPECT_EQ(p.TakeSmallestId(SK_LOG), 0x00);
  // The loops start at 1 because one ID of each kind is already taken; 63 and 127 more empty the
  // pools.
  for (int i = 1; i < 64; ++i) p.TakeSmallestId(SK_TRACE);
  for (int i = 1; i < 128; ++i) p.TakeSmallestId(SK_LOG);
  EXPECT_THROW(p.TakeSmallestId(SK_TRACE), ERROR_CODE);
  try {
    p.TakeSmallestId(SK_TRACE);
  } catch (ERROR_CODE e) {
    EXPECT_EQ(e, ERR_TRACE_LIMIT);
  }
  try {
    p.TakeSmallestId(SK_LOG);
  } catch (ERROR_CODE e) {
    EXPECT_EQ(e, ERR_LOG_LIMIT);
  }
}

struct ReserveCase {
  const char* name;
  std::vector<std::int32_t> trace, log;
  int error;  // -1: succeeds
  std::vector<std::uint8_t> removedTrace, removedLog;
};

class ReserveIdsTest : public ::testing::TestWithParam<ReserveCase> {};

TEST_P(ReserveIdsTest, AllOrNothing) {
  const ReserveCase& c = GetParam();
  IdPools p = Full();
  int error = -1;
  try {
    p.ReserveIds(c.trace, c.log);
  } catch (ERROR_CODE e) {
    error = e;
  }
  EXPECT_EQ(error, c.error);
  // Failing cases list no removed IDs, so for them both pools must be full again.
  IdPools expected = Full();
  for (auto id : c.removedTrace) expected.TraceIdPool.erase(id);
  for (auto id : c.removedLog) expected.LogIdPool.erase(id);
  EXPECT_EQ(p.TraceIdPool, expected.TraceIdPool);
  EXPECT_EQ(p.LogIdPool, expected.LogIdPool);
}

// MinusOne fails because its low byte, 0xFF, is above the last log ID. In
// LateLogFailureRestoresAll, log IDs 1 and 2 are removed before the second 1 is missing, so those
// two and both trace IDs have to come back.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReserveIdsTest,
    ::testing::Values(ReserveCase{"DuplicateTrace", {65, 65}, {}, ERR_TRACE_LIMIT, {}, {}},
                      ReserveCase{"LogOutOfRangeRestoresTrace", {64}, {128}, ERR_LOG_LIMIT, {}, {}},
                      ReserveCase{"LogOnlyIdAsTrace", {63}, {}, ERR_TRACE_LIMIT, {}, {}},
                      ReserveCase{"LowByteOf256", {}, {256}, -1, {}, {0x00}},
                      ReserveCase{"LowByteOf321", {}, {321}, -1, {}, {0x41}},
                      ReserveCase{"MinusOne", {}, {-1}, ERR_LOG_LIMIT, {}, {}},
                      ReserveCase{"Empty", {}, {}, -1, {}, {}},
                      ReserveCase{"TraceFailsFirst", {1}, {-1}, ERR_TRACE_LIMIT, {}, {}},
                      ReserveCase{"Both", {0x40, 0x42}, {0, 5}, -1, {0x40, 0x42}, {0, 5}},
                      ReserveCase{"LateLogFailureRestoresAll", {0x40, 0x41}, {1, 2, 1}, ERR_LOG_LIMIT, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IdPoolsTest, TakeAfterReserveSkipsReserved) {
  IdPools p = Full();
  p.ReserveIds({0x40, 0x42}, {});
  EXPECT_EQ(p.TakeSmallestId(SK_TRACE), 0x41);
  EXPECT_EQ(p.TakeSmallestId(SK_TRACE), 0x43);
}

TEST(IdPoolsTest, ReserveAgainstAnEarlierObjectFails) {
  IdPools p = Full();
  p.ReserveIds({0x50}, {0x10});
  // 0x51 is removed before 0x10 turns out to be taken, so it must be free again, while 0x50 from
  // the first call stays reserved.
  EXPECT_THROW(p.ReserveIds({0x51}, {0x10}), ERROR_CODE);
  EXPECT_TRUE(p.TraceIdPool.count(0x51));
  EXPECT_FALSE(p.TraceIdPool.count(0x50));
}

}  // namespace
}  // namespace velomark
