// Test helper: reads the IDs of object bytes in a scratch file, reserves them as the IDE's step does
// and reports what that took out of the pools.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "numbering/id_pools.h"
#include "objects/harvest.h"
#include "base/error_code.h"
#include "testing/temp_dir.h"

namespace velomark::testing {

inline constexpr int kNoError = -1;

struct HarvestResult {
  int error = kNoError;
  std::vector<int> trace, log;  // IDs taken out of full pools, ascending

  // Lets a test compare error and both ID lists in a single EXPECT_EQ.
  bool operator==(const HarvestResult&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a mismatch, with IDs in
// hexadecimal.
inline void PrintTo(const HarvestResult& r, std::ostream* os) {
  *os << "{error " << r.error << ", trace";
  for (int id : r.trace) *os << " 0x" << std::hex << id << std::dec;
  *os << ", log";
  for (int id : r.log) *os << " 0x" << std::hex << id << std::dec;
  *os << "}";
}

inline HarvestResult Reserved(std::vector<int> trace, std::vector<int> log) { return {kNoError, trace, log}; }
inline HarvestResult Fails(ERROR_CODE error) { return {error, {}, {}}; }

// The set iterates in ascending order, so the result is sorted: full {1, 2, 3} and now {2} give 1,
// 3.
inline std::vector<int> Missing(const std::set<std::uint8_t>& full, const std::set<std::uint8_t>& now) {
  std::vector<int> gone;
  for (std::uint8_t id : full) {
    if (!now.count(id)) gone.push_back(id);
  }
  return gone;
}

// Harvests the object at `path` into full pools, by default as the IDE's step reads it; a failure
// must leave them full.
inline HarvestResult HarvestPath(const std::string& path, objects::ElfReach reach = objects::ElfReach::kIdeStep) {
  IdPools full;
  full.Fill();
  IdPools pools = full;
  HarvestResult result;
  try {
    if (std::optional<objects::IdNumbers> ids = ReadObjectIds(path.c_str(), reach))
      pools.ReserveIds(ids->trace(), ids->log());
  } catch (ERROR_CODE e) {
    result.error = e;
    EXPECT_EQ(pools.TraceIdPool, full.TraceIdPool) << "failure " << e << " left __TRACE IDs reserved";
    EXPECT_EQ(pools.LogIdPool, full.LogIdPool) << "failure " << e << " left __LOG IDs reserved";
    return result;
  }
  result.trace = Missing(full.TraceIdPool, pools.TraceIdPool);
  result.log = Missing(full.LogIdPool, pools.LogIdPool);
  return result;
}

inline const std::string& ScratchObjectPath() {
  // Both statics are made on the first call and shared by later ones; `dir` comes first because
  // `path` is built from it.
  static TempDir dir;
  static const std::string path = dir.file("object.o");
  return path;
}

inline HarvestResult Harvest(const std::string& image, objects::ElfReach reach = objects::ElfReach::kIdeStep) {
  WriteFile(ScratchObjectPath(), image);
  return HarvestPath(ScratchObjectPath(), reach);
}

}  // namespace velomark::testing
