// merge-map's three-way merge: what either side added stays, what one side deleted goes.
#include "records/map_merge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/command_error.h"
#include "testing/earlier_map.h"
#include "testing/temp_dir.h"

namespace velomark::records {
namespace {

namespace fs = std::filesystem;
using velomark::testing::ReadFile;
using velomark::testing::TempDir;
using velomark::testing::WriteFile;

MapEntry Entry(StatementKind kind, int id, const std::string& file, unsigned line = 1) {
  return {kind, id, file, line, std::string(KindName(kind)) + "(" + std::to_string(id) + ")"};
}

IdMap Map(std::vector<MapEntry> entries) {
  IdMap map;
  map.entries = std::move(entries);
  return map;
}

TEST(MapMerge, KeepsWhatEitherSideAddedAndDropsWhatOneDeleted) {
  const MapEntry a = Entry(SK_TRACE, 0x40, "a.c"), b = Entry(SK_TRACE, 0x41, "b.c"), l = Entry(SK_TRACE, 0x42, "l.c"),
                 r = Entry(SK_TRACE, 0x42, "r.c"), log = Entry(SK_LOG, 0, "a.c", 2),
                 moved = Entry(SK_TRACE, 0x40, "a.c", 9);
  struct Case {
    const char* what;
    std::vector<MapEntry> base, ours, theirs, merged;
  };
  // Lines are no part of an entry (maps of the earlier version hold them): the merge holds none.
  const std::vector<Case> cases = {
      {"each side adds", {a}, {a, l}, {a, log}, {a, l, log}},
      {"one ID claimed on both sides by different statements", {a}, {a, l}, {a, r}, {a, l, r}},
      {"ours deletes, theirs adds", {a, b}, {b}, {a, b, r}, {b, r}},
      {"theirs deletes what ours kept", {a, b, log}, {a, b, log, l}, {a}, {a, l}},
      {"a line moved on one side", {a, b}, {moved, b}, {a, b, r}, {a, b, r}},
      {"both delete, both add the same", {a, b}, {l}, {l}, {l}},
      {"no base: a map added on both branches", {}, {a, l}, {a, r}, {a, l, r}},
      {"ours deletes every entry", {a}, {}, {a, b}, {b}},
  };
  for (const Case& c : cases) {
    const IdMap merged = MergeIdMaps(Map(c.base), Map(c.ours), Map(c.theirs));
    std::vector<MapEntry> expected = c.merged;
    for (MapEntry& e : expected) e.line = 0;
    EXPECT_EQ(merged.entries, expected) << c.what;
  }
}

// Each side's retired entries stay, less those whose ID a statement of the merge holds.
TEST(MapMerge, KeepsTheRetiredEntriesOfBothSides) {
  const MapEntry a = Entry(SK_TRACE, 0x40, "a.c"), b = Entry(SK_TRACE, 0x41, "b.c"), c = Entry(SK_TRACE, 0x42, "c.c"),
                 reused = Entry(SK_TRACE, 0x42, "new.c"), old = Entry(SK_LOG, 3, "old.c");
  IdMap base = Map({a, b, c}), ours = Map({a, c}), theirs = Map({a, b, reused});
  ours.retired = {old, b};
  theirs.retired = {c, old};
  for (IdMap* side : {&ours, &theirs})
    for (std::size_t i = 0; i < side->retired.size(); ++i) side->retired[i].retired = static_cast<unsigned>(i + 1);
  const IdMap merged = MergeIdMaps(base, ours, theirs);
  ASSERT_EQ(merged.entries.size(), 2u);
  EXPECT_TRUE(SameStatement(merged.entries[0], a) && SameStatement(merged.entries[1], reused));
  // Each at its earlier place: old is the first on both sides, b the second on ours.
  ASSERT_EQ(merged.retired.size(), 2u);
  EXPECT_TRUE(SameStatement(merged.retired[0], old) && merged.retired[0].retired == 1);
  EXPECT_TRUE(SameStatement(merged.retired[1], b) && merged.retired[1].retired == 2);
}

// The files as git gives them: a missing or empty base, a conflicted side; a file that is no map
// leaves OURS as it was.
TEST(MapMerge, MergesTheFilesIntoOurs) {
  TempDir dir;
  const MapEntry a = Entry(SK_TRACE, 0x40, "a.c"), l = Entry(SK_TRACE, 0x41, "l.c"), r = Entry(SK_TRACE, 0x41, "r.c"),
                 x = Entry(SK_LOG, 3, "x.c");
  const std::string base = dir.file("base"), ours = dir.file("ours"), theirs = dir.file("theirs");
  // OURS is conflicted: a merge stopped on it before, and l.c and x.c are its sides.
  const std::string withL = IdMapText(Map({a, l})), withX = IdMapText(Map({a, x}));
  const std::size_t cut = withL.find("    {\"kind\": \"__TRACE\", \"id\": 65");
  WriteFile(ours, withL.substr(0, cut) + "<<<<<<< HEAD\n" + withL.substr(cut) + "=======\n" +
                      withX.substr(withX.find("    {\"kind\": \"__LOG\"")) + ">>>>>>> other\n");
  WriteFile(theirs, IdMapText(Map({a, r})));
  for (bool missing : {true, false}) {
    if (!missing) WriteFile(base, "");
    const std::string before = ReadFile(ours);
    ASSERT_TRUE(MergeMapFiles(base, ours, theirs));
    const IdMap expected = Map({a, l, r, x});
    EXPECT_EQ(ReadFile(ours), IdMapText(expected));
    WriteFile(ours, before);
  }
  WriteFile(base, IdMapText(Map({a, x})));
  ASSERT_TRUE(MergeMapFiles(base, ours, theirs));
  EXPECT_EQ(ReadFile(ours).find("x.c"), std::string::npos) << "theirs deleted x.c's entry";

  const std::string merged = ReadFile(ours);
  WriteFile(theirs, "{\"version\": 3, \"ids\": []}");
  try {
    MergeMapFiles(base, ours, theirs);
    ADD_FAILURE() << "merged a map of another version";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.what(), theirs + ":1: an ID map of another version");
  }
  EXPECT_EQ(ReadFile(ours), merged);
  EXPECT_FALSE(fs::exists(ours + ".tmp"));
}

// Maps of the earlier version merge too, with a map of this version: a line that one side moved is
// no change, and the merge is of this version.
TEST(MapMerge, MapsOfTheEarlierVersionMerge) {
  TempDir dir;
  const MapEntry a = Entry(SK_TRACE, 0x40, "a.c"), moved = Entry(SK_TRACE, 0x40, "a.c", 7),
                 b = Entry(SK_TRACE, 0x41, "b.c"), r = Entry(SK_LOG, 4, "r.c");
  const std::string base = dir.file("base"), ours = dir.file("ours"), theirs = dir.file("theirs");
  IdMap earlier = Map({a, b});
  WriteFile(base, velomark::testing::EarlierMapText(earlier));
  earlier.entries = {moved, b};
  earlier.retired = {Entry(SK_TRACE, 0x50, "old.c", 3)};
  WriteFile(ours, velomark::testing::EarlierMapText(earlier));
  WriteFile(theirs, IdMapText(Map({a, r})));
  ASSERT_TRUE(MergeMapFiles(base, ours, theirs));
  IdMap expected = Map({a, r});
  expected.retired = earlier.retired;
  EXPECT_EQ(ReadFile(ours), IdMapText(expected));
  EXPECT_NE(ReadFile(ours).find("\"retired\": 1, \"file\": \"old.c\", \"line\": 3,"), std::string::npos);
}

// Entries are told apart by their bytes, also those of names that are not UTF-8 and of names that
// a readable spelling would show alike: the deletion of one is not the deletion of the other.
TEST(MapMerge, NamesAreTheirBytes) {
  TempDir dir;
  const MapEntry latin = Entry(SK_TRACE, 0x40, "caf\xE9.c"), shown = Entry(SK_TRACE, 0x40, "caf\xEF\xBF\xBD.c"),
                 other = Entry(SK_LOG, 1, "n\xFF\xFE.h");
  const std::string base = dir.file("base"), ours = dir.file("ours"), theirs = dir.file("theirs");
  WriteFile(base, IdMapText(Map({latin, other})));
  WriteFile(ours, IdMapText(Map({other})));
  WriteFile(theirs, IdMapText(Map({latin, shown, other})));
  ASSERT_TRUE(MergeMapFiles(base, ours, theirs));
  const IdMap expected = Map({other, shown});
  EXPECT_EQ(ReadFile(ours), IdMapText(expected));
}

}  // namespace
}  // namespace velomark::records
