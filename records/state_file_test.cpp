// The state read a chunk at a time: whatever the chunk size, the same state or the same reason
// not to trust it, with fields, records and the end line falling across the chunks' ends.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "records/state_file.h"
#include "testing/temp_dir.h"

namespace velomark::records {
namespace {

namespace fs = std::filesystem;
using velomark::testing::TempDir;
using velomark::testing::WriteFile;

stable::HeldStatement Statement(int id, std::string text) {
  stable::HeldStatement s;
  s.kind = SK_LOG;
  s.line = 7;
  s.heldId = id;
  s.text = std::move(text);
  return s;
}

// A state whose records differ in size, one of them far larger than the small chunks; `lastId`
// goes to the last record's statement, where a reader meets it only after many chunks.
std::string StateText(int lastId) {
  const IgnoresSeen ignores{true, "HOME=/h\n", 3, {{true, "/p/.gitignore", FileStat{1, 2, 3, 4}}}, {"gen/a.c"}};
  StateWriter writer(DatabaseSeen{true, {10, 20, 30, 40}, 99}, {{"src/b.c", "build/b.o"}}, ignores);
  for (int i = 0; i < 40; ++i)
    writer.File("/p/src/file" + std::to_string(i) + ".c", {std::uint64_t(i), -i, i, std::uint64_t(1000 + i)}, {});
  writer.File("/p/" + std::string(300, 'x') + ".h", {1, 2, 3, 4},
              {Statement(5, "__LOG(0x5, \"" + std::string(200, 'y') + "\")")});
  writer.File("/p/src/last.c", {5, 6, 7, 8}, {Statement(lastId, "__LOG(x)")});
  return writer.Finish();
}

struct Read {
  std::optional<State> state;
  std::string problem;
};

Read ReadText(const fs::path& file, const std::string& text, std::size_t chunk) {
  WriteFile(file.string(), text);
  Read read;
  read.state = ReadState(file, read.problem, chunk);
  return read;
}

TEST(StateFile, ReadInChunksOfAnySizeIsTheSameState) {
  TempDir dir;
  const fs::path file = dir.path() / "state";
  const std::string text = StateText(6);
  const Read whole = ReadText(file, text, kStateChunk);
  ASSERT_TRUE(whole.state.has_value()) << whole.problem;
  ASSERT_EQ(whole.state->files.size(), 42u);
  EXPECT_EQ(whole.state->Find(PathHash("/p/src/last.c"), 0), &whole.state->files[41]);
  for (std::size_t chunk : {1, 7, 8, 64, 100, 333}) {
    SCOPED_TRACE(chunk);
    const Read read = ReadText(file, text, chunk);
    ASSERT_TRUE(read.state.has_value()) << read.problem;
    const State& a = *read.state;
    const State& b = *whole.state;
    EXPECT_EQ(a.checksum, b.checksum);
    EXPECT_EQ(a.records, b.records);
    EXPECT_EQ(a.database, b.database);
    EXPECT_EQ(a.otherObjects, b.otherObjects);
    EXPECT_EQ(a.ignores, b.ignores);
    ASSERT_EQ(a.files.size(), b.files.size());
    for (std::size_t i = 0; i < a.files.size(); ++i) {
      EXPECT_EQ(a.files[i].pathHash, b.files[i].pathHash) << i;
      EXPECT_EQ(a.files[i].stat, b.files[i].stat) << i;
      EXPECT_EQ(a.StatementsOf(a.files[i]), b.StatementsOf(b.files[i])) << i;
    }
  }
}

// The fields are read by a parser of the state's own: each at its type's limits reads back, a
// number split across chunks too.
TEST(StateFile, NumbersAtTheirLimitsReadBack) {
  TempDir dir;
  const fs::path file = dir.path() / "state";
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const FileStat limits{kMax, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), kMax};
  const FileStat small{0, -1, 0, 1};
  StateWriter writer(DatabaseSeen{true, limits, kMax}, {}, IgnoresSeen{});
  stable::HeldStatement s = Statement(0x7F, "x");
  s.keyword = s.line = s.argument = s.delimiter = s.replaceBegin = s.replaceEnd = 0xFFFFFFFF;
  writer.File("a.c", limits, {s});
  writer.File("b.c", small, {});
  const std::string text = writer.Finish();
  for (std::size_t chunk : {std::size_t{5}, kStateChunk}) {
    SCOPED_TRACE(chunk);
    const Read read = ReadText(file, text, chunk);
    ASSERT_TRUE(read.state.has_value()) << read.problem;
    EXPECT_EQ(read.state->database, (DatabaseSeen{true, limits, kMax}));
    ASSERT_EQ(read.state->files.size(), 2u);
    EXPECT_EQ(read.state->files[0].stat, limits);
    EXPECT_EQ(read.state->files[1].stat, small);
    EXPECT_EQ(read.state->StatementsOf(read.state->files[0]), std::vector<stable::HeldStatement>{s});
  }
}

// Each fault lies past the first chunks; the reason is the one a whole read gives: a damaged or
// cut file before a field that is wrong.
TEST(StateFile, AFaultFoundInALaterChunkRefusesTheWholeState) {
  TempDir dir;
  const fs::path file = dir.path() / "state";
  const std::string good = StateText(6);
  const std::size_t lastRecord = good.find("f 13:/p/src/last.c");
  ASSERT_NE(lastRecord, std::string::npos);
  struct Case {
    const char* name;
    std::function<std::string()> text;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {"a byte changed in the last record", [&] { return std::string(good).replace(lastRecord + 8, 1, "S"); },
       "is damaged"},
      {"a record cut short and the checksum too", [&] { return std::string(good).replace(lastRecord + 2, 2, "99"); },
       "is damaged"},
      {"a checksum digit changed", [&] { return std::string(good).replace(good.size() - 2, 1, "g"); }, "is damaged"},
      {"the end line cut", [&] { return good.substr(0, good.size() - 3); }, "is truncated"},
      {"a statement that no run writes, checksum intact", [&] { return StateText(0x80); },
       "is not a state file of this version"},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{7}, std::size_t{64}, kStateChunk}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      const Read read = ReadText(file, c.text(), chunk);
      EXPECT_FALSE(read.state.has_value());
      EXPECT_EQ(read.problem, c.problem);
    }
  }
}

}  // namespace
}  // namespace velomark::records
