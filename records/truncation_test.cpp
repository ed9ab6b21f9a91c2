// The command's own files cut short at every byte, as a full disk or a kill may leave them: each
// prefix is either trusted whole or refused with one line, never read as something else.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "base/command_error.h"
#include "records/journal.h"
#include "records/map_format.h"
#include "records/state_file.h"
#include "testing/temp_dir.h"

namespace velomark::records {
namespace {

namespace fs = std::filesystem;
using velomark::testing::TempDir;
using velomark::testing::WriteFile;

// An empty message fails too, so a refusal has to say something, and a line feed at the very end
// already counts as a second line.
bool OneLine(const std::string& message) { return !message.empty() && message.find('\n') == std::string::npos; }

TEST(Truncation, AStateCutAnywhereIsRefusedWhole) {
  const IgnoresSeen ignores{
      true,
      "HOME=/home/u\n",
      7,
      {{true, "/p/.gitignore", FileStat{1, 2, 3, 4}}, {false, "/p/.git/info/exclude", std::nullopt}},
      {"gen/a.c", "gen/b.h"}};
  StateWriter writer(DatabaseSeen{true, {10, 20, 30, 40}, 99}, {{"src/b.c", "build/b.o"}}, ignores);
  stable::HeldStatement s;
  s.kind = SK_LOG;
  s.line = 3;
  s.heldId = 5;
  s.text = "__LOG(0x5, x)";
  writer.File("src/a.c", {100, 1, 2, 3}, {s});
  writer.File("src/c.h", {7, 8, 9, 10}, {});
  const std::string text = writer.Finish();
  TempDir dir;
  const fs::path file = dir.path() / "state";
  std::string problem;
  WriteFile(file.string(), text);
  const std::optional<State> whole = ReadState(file, problem);
  ASSERT_TRUE(whole.has_value()) << problem;
  EXPECT_EQ(whole->ignores, ignores);
  for (std::size_t n = 0; n < text.size(); ++n) {
    SCOPED_TRACE(n);
    WriteFile(file.string(), text.substr(0, n));
    EXPECT_FALSE(ReadState(file, problem).has_value());
    EXPECT_TRUE(OneLine(problem)) << problem;
  }
}

// A record that no run writes: a __TRACE statement that holds an ID below the kind's range.
TEST(Truncation, AStatementWithAnIdOutOfItsRangeIsRefused) {
  TempDir dir;
  const fs::path file = dir.path() / "state";
  // 0x3F and 0x40 lie on either side of the lowest __TRACE ID, while __LOG starts at 0x00. kNoId
  // is -1, below both ranges, yet must be trusted: it marks a statement that holds no valid ID.
  for (const auto& [kind, id, trusted] : {std::tuple{SK_TRACE, 0x3F, false}, std::tuple{SK_TRACE, 0x40, true},
                                          std::tuple{SK_LOG, 0x00, true}, std::tuple{SK_TRACE, stable::kNoId, true}}) {
    SCOPED_TRACE(id);
    StateWriter writer(DatabaseSeen{}, {}, IgnoresSeen{});
    stable::HeldStatement s;
    s.kind = kind;
    s.heldId = id;
    writer.File("a.c", {1, 2, 3, 4}, {s});
    WriteFile(file.string(), writer.Finish());
    std::string problem;
    EXPECT_EQ(ReadState(file, problem).has_value(), trusted) << problem;
  }
}

TEST(Truncation, AMapCutAnywhereIsTheWholeMapOrOneLine) {
  IdMap map;
  // A map of this version holds no statement's line.
  map.entries = {{SK_TRACE, 0x40, "src/a.c", 0, "__TRACE(0x40)"},
                 {SK_LOG, 0x2, "include/r\xc3\xa9.h", 0, "__LOG(0x2, \"x\\n\")"}};
  const std::string text = IdMapText(map);
  const IdMap whole = ParseIdMap(text, "map");
  ASSERT_EQ(whole.entries, map.entries);
  for (std::size_t n = 0; n < text.size(); ++n) {
    SCOPED_TRACE(n);
    try {
      const IdMap read = ParseIdMap(text.substr(0, n), "map");
      EXPECT_EQ(read.entries, map.entries) << "a cut map read as another";
    } catch (const CommandError& e) {
      EXPECT_TRUE(OneLine(e.what())) << e.what();
    }
  }
}

// A journal is appended record by record: a cut one holds the records before the cut, whole.
TEST(Truncation, AJournalCutAnywhereKeepsTheRecordsBeforeTheCut) {
  TempDir dir;
  const fs::path file = dir.path() / ".velomark-journal";
  const std::string a = dir.file("a.c"), c = dir.file("c d.c");
  WriteFile(a, "int a;\n");
  WriteFile(c, "int c;\n");
  {
    Journal journal(file);
    journal.Record(a.c_str(), dir.file("mexp0001.tmp").c_str());
    journal.RecordSwap("/p/sub/b.c", "/p/sub/mexp0002.tmp");
    journal.Record(c.c_str(), dir.file("mexp0003.tmp").c_str());
  }
  const std::string text = velomark::testing::ReadFile(file.string());
  const std::vector<JournalEntry> all = ReadJournal(file);
  ASSERT_EQ(all.size(), 3u);
  for (std::size_t n = 0; n < text.size(); ++n) {
    SCOPED_TRACE(n);
    WriteFile(file.string(), text.substr(0, n));
    const std::vector<JournalEntry> read = ReadJournal(file);
    ASSERT_LT(read.size(), all.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].source, all[i].source);
      EXPECT_EQ(read[i].temp, all[i].temp);
      EXPECT_EQ(read[i].swap, all[i].swap);
      EXPECT_EQ(read[i].read, all[i].read);
    }
  }
}

}  // namespace
}  // namespace velomark::records
