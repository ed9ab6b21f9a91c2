// The ID map's reader: any layout of a map, the two sides of one that git left conflicted, and
// one line in the command's words for each text that is no map.
#include "records/map_format.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "base/command_error.h"
#include "testing/earlier_map.h"

namespace velomark::records {
namespace {

MapEntry Trace(int id, const std::string& file, unsigned line = 1) {
  char text[32];
  std::snprintf(text, sizeof text, "__TRACE(0x%x)", id);
  return {SK_TRACE, id, file, line, text};
}

// An entry's line as version 1 had it.
std::string Line(const MapEntry& e, bool comma = true) {
  return "    " + velomark::testing::EarlierEntryLine(e) + (comma ? ",\n" : "\n");
}

const std::string kHead = "{\n  \"version\": 1,\n  \"ranges\": {\n";
const std::string kTraceRange = "    \"__TRACE\": {\"first\": 64, \"last\": 127, \"in_use\": ";
const std::string kLogRange = "    \"__LOG\": {\"first\": 0, \"last\": 127, \"in_use\": 0}\n  },\n";
const std::string kStatements = "  \"statements\": [\n";
const std::string kTail = "  ]\n}\n";

std::string Ranges(int traceInUse) { return kHead + kTraceRange + std::to_string(traceInUse) + "},\n" + kLogRange; }

std::vector<MapEntry> Read(const std::string& text, bool conflicted) {
  const IdMap map = ParseIdMap(text, "velomark-ids.json");
  EXPECT_EQ(map.conflicted, conflicted) << text;
  return map.entries;
}

// The entries as a map of this version reads them back: it holds no statement's line.
std::vector<MapEntry> WithoutLines(std::vector<MapEntry> entries) {
  for (MapEntry& e : entries) e.line = 0;
  return entries;
}

// A map of this version is a table of every ID, two lines each: the first never changes, and
// nothing at the top counts anything. What is written reads back as the same text.
TEST(IdMapWriter, WritesEveryIdOnTwoLinesAndReadsItBackByteForByte) {
  IdMap map;
  map.entries = {Trace(0x41, "src/b.c", 7),
                 {SK_LOG, 0, "café.h", 2, "__LOG(\n 0, \"x\")"},
                 Trace(0x40, "a.c"),
                 Trace(0x41, "src/a.c", 9)};
  map.retired = {Trace(0x50, "z.c", 3), {SK_LOG, 127, "old.c", 0, "__LOG(127, v)"}};
  map.retired[0].retired = 2;
  map.retired[1].retired = 2;
  const std::string text = IdMapText(map);
  EXPECT_EQ(text.substr(0, text.find("\n    {")),
            "{\n  \"version\": 2,\n  \"ranges\": {\n"
            "    \"__TRACE\": {\"first\": 64, \"last\": 127},\n"
            "    \"__LOG\": {\"first\": 0, \"last\": 127}\n  },\n  \"ids\": [");
  for (const char* element :
       {"\n    {\"kind\": \"__TRACE\", \"id\": 64,\n      \"file\": \"a.c\", \"text\": \"__TRACE(0x40)\"},\n",
        // One ID of two statements: an element for each, in the order of their files.
        "\n    {\"kind\": \"__TRACE\", \"id\": 65,\n      \"file\": \"src/a.c\", \"text\": \"__TRACE(0x41)\"},\n"
        "    {\"kind\": \"__TRACE\", \"id\": 65,\n      \"file\": \"src/b.c\", \"text\": \"__TRACE(0x41)\"},\n",
        "\n    {\"kind\": \"__TRACE\", \"id\": 66,\n      \"free\": true},\n",
        "\n    {\"kind\": \"__TRACE\", \"id\": 80,\n      \"retired\": 2, \"file\": \"z.c\", \"line\": 3, "
        "\"text\": \"__TRACE(0x50)\"},\n",
        "\n    {\"kind\": \"__LOG\", \"id\": 0,\n      \"file\": \"café.h\", \"text\": \"__LOG(\\n 0, \\\"x\\\")\"},\n",
        "\n    {\"kind\": \"__LOG\", \"id\": 127,\n      \"retired\": 2, \"file\": \"old.c\", "
        "\"text\": \"__LOG(127, v)\"}\n  ]\n}\n"})
    EXPECT_NE(text.find(element), std::string::npos) << element;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9 + 2 * (64 + 128 + 1));

  const IdMap read = ParseIdMap(text, "m.json");
  EXPECT_EQ(read.version, 2);
  EXPECT_EQ(IdMapText(read), text);
  const std::vector<MapEntry> sorted = WithoutLines({map.entries[2], map.entries[3], map.entries[0], map.entries[1]});
  EXPECT_EQ(read.entries, sorted);
  EXPECT_EQ(read.retired, map.retired);
  // In any layout.
  for (const std::string& layout : {nlohmann::json::parse(text).dump(), nlohmann::json::parse(text).dump(4)}) {
    const IdMap again = ParseIdMap(layout, "m.json");
    EXPECT_EQ(again.entries, sorted);
    EXPECT_EQ(again.retired, map.retired);
  }
}

// Every map that earlier runs wrote is read: version 1 with its fingerprint, counts and lines, and
// the first maps, before the fingerprint and the retired list. Its retired entries are in order.
TEST(IdMapReader, ReadsEveryEarlierMap) {
  IdMap map;
  map.entries = {Trace(0x41, "src/b.c", 7), {SK_LOG, 0, "café.h", 2, "__LOG(\n 0, \"x\")"}, Trace(0x40, "a.c")};
  map.retired = {Trace(0x50, "z.c", 3), {SK_LOG, 7, "b.c", 2, "__LOG(7, v)"}, Trace(0x42, "b.c")};
  const std::string text = velomark::testing::EarlierMapText(map);
  const IdMap read = ParseIdMap(text, "m.json");
  EXPECT_EQ(read.version, 1);
  EXPECT_EQ(read.entries, (std::vector<MapEntry>{map.entries[2], map.entries[0], map.entries[1]}));
  ASSERT_EQ(read.retired.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.retired[i].retired, i + 1);
    EXPECT_TRUE(SameStatement(read.retired[i], map.retired[i]));
    EXPECT_EQ(read.retired[i].line, map.retired[i].line);
  }
  EXPECT_EQ(ParseIdMap(nlohmann::json::parse(text).dump(4), "m.json").entries, read.entries);
  EXPECT_EQ(Read(kHead + kTraceRange + "0},\n" + kLogRange + "  \"statements\": []\n}\n", false),
            std::vector<MapEntry>{});
  // Written again, it is of this version.
  EXPECT_EQ(IdMapText(read).rfind("{\n  \"version\": 2,\n", 0), 0u);
}

// Every name and text is bytes, and reads back as the bytes it was, whatever they are: the map's
// text of them is one, so a map read and written again is the same map. Where they are not UTF-8,
// a readable spelling shows U+FFFD for each byte that is no character, and the "_bytes" member
// holds them all; the two sides of a conflict and merge-map see the same bytes.
TEST(IdMapReader, NamesAndTextsAreReadBackAsTheirBytes) {
  const std::vector<std::string> spellings = {"plain.c",
                                              "caf\xC3\xA9.c",
                                              "caf\xE9.c",
                                              "n\xFF\xFE.c",
                                              "\xEF\xBF\xBD.c" /* U+FFFD itself */,
                                              "\xC3",
                                              "\xC0\xAF",
                                              "\xED\xA0\x80" /* a surrogate */,
                                              "\xF4\x90\x80\x80",
                                              "a\x01\x7F\"\\\n\t\r",
                                              std::string("nul\0", 4),
                                              ""};
  IdMap map;
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    map.entries.push_back(
        {SK_LOG, static_cast<int>(i), spellings[i], 1, "__LOG(" + std::to_string(i) + ", \"" + spellings[i] + "\")"});
    map.entries.push_back({SK_TRACE, 0x40 + static_cast<int>(i), "src/" + spellings[i], 2, spellings[i]});
  }
  const std::string text = IdMapText(map);
  IdMap read = ParseIdMap(text, "m.json");
  EXPECT_EQ(IdMapText(read), text);
  std::sort(read.entries.begin(), read.entries.end());
  std::vector<MapEntry> sorted = map.entries;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(read.entries, WithoutLines(sorted));
  EXPECT_NE(text.find(R"("file": "caf�.c", "file_bytes": "636166e92e63", "text")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("file": "café.c", "text")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("file": "�.c", "text")"), std::string::npos) << text;
  EXPECT_EQ(nlohmann::json::parse(text)["ids"].size(), 64u + 128u) << "valid JSON";
  // As version 1 wrote them.
  IdMap earlier = ParseIdMap(velomark::testing::EarlierMapText(map), "m.json");
  std::sort(earlier.entries.begin(), earlier.entries.end());
  EXPECT_EQ(earlier.entries, sorted);

  // A hand-written map may spell the bytes in capitals; a run writes them as above.
  const std::string upper =
      Ranges(1) + kStatements +
      R"(    {"kind": "__TRACE", "id": 64, "file": "?", "file_bytes": "6EFF", "line": 1, "text": "x", "text_bytes": "E9"})"
      "\n" +
      kTail;
  EXPECT_EQ(Read(upper, false), (std::vector<MapEntry>{{SK_TRACE, 0x40, "n\xFF", 1, "\xE9"}}));

  // Names that one readable spelling shows alike stay apart on both sides of a conflict.
  const MapEntry latin = Trace(0x41, "caf\xE9.c"), replacement = Trace(0x41, "caf\xEF\xBF\xBD.c");
  EXPECT_EQ(Read(Ranges(1) + kStatements + "<<<<<<< HEAD\n" + Line(latin, false) + "=======\n" +
                     Line(replacement, false) + ">>>>>>> right\n" + kTail,
                 true),
            (std::vector<MapEntry>{latin, replacement}));
}

// Each conflict shape as git writes it over the writer's lines; the entries of both sides count.
TEST(IdMapReader, AConflictedMapIsBothOfItsSides) {
  const MapEntry a = Trace(0x40, "a.c"), l = Trace(0x41, "l.c"), r = Trace(0x41, "r.c"), r2 = Trace(0x42, "r.c", 2),
                 z = Trace(0x50, "z.c"), gone = Trace(0x60, "gone.c");
  struct Case {
    const char* shape;
    std::string text;
    std::vector<MapEntry> entries;
  };
  const std::vector<Case> cases = {
      {"added on both sides at the end, and the counts",
       kHead + "<<<<<<< HEAD\n" + kTraceRange + "2},\n=======\n" + kTraceRange + "3},\n>>>>>>> right\n" + kLogRange +
           kStatements + Line(a) + "<<<<<<< HEAD\n" + Line(l, false) + "=======\n" + Line(r) + Line(r2, false) +
           ">>>>>>> right\n" + kTail,
       {a, l, r, r2}},
      {"added on both sides in the middle",
       Ranges(3) + kStatements + Line(a) + "<<<<<<< HEAD\n" + Line(l) + "=======\n" + Line(r) + Line(r2) +
           ">>>>>>> right\n" + Line(z, false) + kTail,
       {a, l, z, r, r2}},
      {"diff3, whose base section belongs to neither side",
       Ranges(3) + kStatements + "<<<<<<< HEAD\n" + Line(a) + Line(l, false) + "||||||| base\n" + Line(a) +
           Line(gone, false) + "=======\n" + Line(a) + Line(r, false) + ">>>>>>> right\n" + kTail,
       {a, l, r}},
      {"across the closing bracket",
       Ranges(1) + "<<<<<<< HEAD\n  \"statements\": []\n}\n=======\n" + kStatements + Line(r, false) + kTail +
           ">>>>>>> right\n",
       {r}},
      {"the same entry on both sides, and markers with no label",
       Ranges(2) + kStatements + "<<<<<<<\n" + Line(a) + Line(l, false) + "=======\n" + Line(a) + Line(l, false) +
           ">>>>>>>\n" + kTail,
       {a, l}},
      {"a map added on both branches, two conflicts",
       "<<<<<<< HEAD\n" + Ranges(1) + "=======\n" + Ranges(2) + ">>>>>>> right\n" + kStatements + "<<<<<<< HEAD\n" +
           Line(l, false) + "=======\n" + Line(r) + Line(z, false) + ">>>>>>> right\n" + kTail,
       {l, r, z}},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.text, true), c.entries) << c.shape;
}

// A map of this version conflicts only where both branches changed one ID's second line: each
// side is read whole, and both entries count.
TEST(IdMapReader, AConflictOfThisVersionIsBothOfItsSides) {
  const MapEntry a = Trace(0x40, "a.c"), b = Trace(0x41, "b.c"), c = Trace(0x41, "c.c"), d = Trace(0x42, "d.c");
  IdMap ours, theirs, base;
  base.entries = {a};
  ours.entries = {a, b};
  theirs.entries = {a, c, d};
  theirs.retired = {Trace(0x50, "gone.c")};
  // The lines as git's merge leaves them: a conflict on 0x41's second line, the rest merged.
  const std::string left = IdMapText(ours), right = IdMapText(theirs);
  const std::string slot = "    {\"kind\": \"__TRACE\", \"id\": 65,\n";
  const std::size_t at = left.find(slot) + slot.size(), end = left.find('\n', at) + 1;
  const std::size_t rightAt = right.find(slot) + slot.size(), rightEnd = right.find('\n', rightAt) + 1;
  std::string merged = right.substr(0, rightAt) + "<<<<<<< HEAD\n" + left.substr(at, end - at) + "=======\n" +
                       right.substr(rightAt, rightEnd - rightAt) + ">>>>>>> theirs\n" + right.substr(rightEnd);
  const IdMap read = ParseIdMap(merged, "m.json");
  EXPECT_TRUE(read.conflicted);
  EXPECT_EQ(read.entries, WithoutLines({a, b, d, c}));
  ASSERT_EQ(read.retired.size(), 1u);
  EXPECT_EQ(read.retired[0].file, "gone.c");
  // A side that is no map is named by the file's line.
  const std::string file = "\"file\": \"b.c\"";
  merged.replace(merged.find(file), file.size(), "\"file\": 7");
  try {
    ParseIdMap(merged, "m.json");
    ADD_FAILURE();
  } catch (const CommandError& e) {
    const std::size_t line = 1 + std::count(merged.begin(), merged.begin() + merged.find("<<<<<<<"), '\n') - 1;
    EXPECT_EQ(e.what(), "m.json:" + std::to_string(line) + ": not an ID map (expected a string for \"file\")");
  }
}

// Retired entries keep their places in the order of retirement (1 the oldest) through the writer
// and the reader, and their lines; the two sides of a conflict retire what either side retired, at
// the earlier place where both did, less what a statement of either side holds.
TEST(IdMapReader, RetiredEntriesKeepTheirOrder) {
  IdMap map;
  map.entries = {Trace(0x41, "a.c")};
  map.retired = {Trace(0x50, "z.c", 3), {SK_LOG, 7, "b.c", 2, "__LOG(7, v)"}, Trace(0x42, "b.c")};
  const std::string text = IdMapText(map);
  const IdMap read = ParseIdMap(text, "m.json");
  auto placed = [](MapEntry e, unsigned place) {
    e.retired = place;
    return e;
  };
  EXPECT_EQ(read.retired,
            (std::vector<MapEntry>{placed(map.retired[0], 1), placed(map.retired[1], 2), placed(map.retired[2], 3)}));

  IdMap ours = map, theirs;
  theirs.entries = {Trace(0x50, "new.c"), Trace(0x41, "a.c")};
  theirs.retired = {Trace(0x60, "gone.c"), Trace(0x42, "b.c")};
  const std::string conflicted = "<<<<<<< HEAD\n" + IdMapText(ours) + "=======\n" + IdMapText(theirs) + ">>>>>>> b\n";
  EXPECT_EQ(
      ParseIdMap(conflicted, "m.json").retired,
      (std::vector<MapEntry>{placed(Trace(0x60, "gone.c"), 1), placed(map.retired[2], 2), placed(map.retired[1], 2)}));

  EXPECT_THROW(ParseIdMap("{\"version\": 1, \"statements\": [], \"retired\": {}}", "m.json"), CommandError);
  try {
    ParseIdMap("{\"version\": 1, \"statements\": [],\n\"retired\": [\n{\"kind\": \"__TRACE\", \"id\": 3}]}", "m.json");
    ADD_FAILURE();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "m.json:3: an ID out of its range");
  }
}

// The fingerprint as the format's document defines it, computed by hand (FNV-1a over "__LOG\0"
// "2\0" "include/ring.h\0" "0\0" "__LOG(0x2, x)\0", after the __TRACE entry's five fields
// likewise): lines that keep each file's order and the entries' order do not change it.
TEST(IdMapFingerprint, IsTheDocumentedHash) {
  const MapEntry log{SK_LOG, 2, "include/ring.h", 35, "__LOG(0x2, x)"};
  const MapEntry trace{SK_TRACE, 0x4a, "src/uart.c", 28, "__TRACE(0x4a)"};
  EXPECT_EQ(MapFingerprint({log, trace}), 0xb3427e76u);
  MapEntry moved = trace;
  moved.line = 90;
  EXPECT_EQ(MapFingerprint({moved, log}), 0xb3427e76u);
  MapEntry edited = log;
  edited.text = "__LOG(0x2, y)";
  EXPECT_NE(MapFingerprint({trace, edited}), 0xb3427e76u);
  EXPECT_EQ(MapFingerprint({}), 0x811c9dc5u);
  EXPECT_EQ(FingerprintText(0xb3427e76u), "0xb3427e76");
}

// Two statements of one file that trade IDs keep every entry's kind, ID, file and text: only
// their order in the file tells the maps apart, and the earlier definition cannot.
TEST(IdMapFingerprint, TellsApartIdsSwappedWithinAFile) {
  const MapEntry first{SK_TRACE, 0x41, "a.c", 3, "__TRACE(0x41)"};
  const MapEntry second{SK_TRACE, 0x42, "a.c", 9, "__TRACE(0x42)"};
  MapEntry firstSwapped = first, secondSwapped = second;
  firstSwapped.line = 9;
  secondSwapped.line = 3;
  EXPECT_EQ(MapFingerprint({first, second}), 0x236a99f4u);
  EXPECT_EQ(MapFingerprint({firstSwapped, secondSwapped}), 0xdc93f92au);
  EXPECT_EQ(EarlierFingerprint({first, second}), EarlierFingerprint({firstSwapped, secondSwapped}));
}

// The definition that firmware in the field still sends: lines do not count at all.
TEST(IdMapFingerprint, TheEarlierDefinitionStillHolds) {
  const MapEntry log{SK_LOG, 2, "include/ring.h", 35, "__LOG(0x2, x)"};
  const MapEntry trace{SK_TRACE, 0x4a, "src/uart.c", 28, "__TRACE(0x4a)"};
  EXPECT_EQ(EarlierFingerprint({log, trace}), 0xc6b0fa96u);
  EXPECT_EQ(EarlierFingerprint({}), 0x811c9dc5u);
  IdMap map;
  map.entries = {log, trace};
  EXPECT_NE(velomark::testing::EarlierMapText(map).find("\n  \"fingerprint\": \"0xc6b0fa96\",\n"), std::string::npos);
  // A map of this version holds none: every change would rewrite it, and a decoder computes it.
  EXPECT_EQ(IdMapText(map).find("fingerprint"), std::string::npos);
}

// A text and what reading it says after "m.json:"; empty: it is read.
struct Case {
  std::string text;
  std::string message;
};

void ExpectRead(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    if (c.message.empty()) {
      EXPECT_NO_THROW(ParseIdMap(c.text, "m.json")) << c.text;
      continue;
    }
    try {
      ParseIdMap(c.text, "m.json");
      ADD_FAILURE() << "read: " << c.text;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.what(), "m.json:" + c.message) << c.text;
    }
  }
}

// One line in the command's words: the file, the line (the file's, also of a conflict's side) and,
// for JSON that does not parse, the column.
TEST(IdMapReader, WhatIsNoMapIsSaidOnOneLine) {
  const std::string entry =
      "    {\"kind\": \"__TRACE\", \"id\": 64, \"file\": \"a.c\", \"line\": 1, \"text\": \"x\"}\n";
  const std::string map = Ranges(1) + kStatements;  // seven lines, so the first entry is on line 8
  auto changed = [&](const std::string& from, const std::string& to) {
    std::string text = entry;
    return text.replace(text.find(from), from.size(), to);
  };
  auto with = [&](const std::string& from, const std::string& to) { return map + changed(from, to) + kTail; };
  const std::vector<Case> cases = {
      {"", "1: not an ID map (it is empty)"},
      {"[]", "1: not an ID map (expected an object)"},
      {"{\"version\": 1,, \"statements\": []}", "1:15: not an ID map (JSON syntax error)"},
      {map + entry, "8: not an ID map (the text ends too soon)"},
      {map + "    {\"kind\": \"__TRACE\", \"id\": 64, \"file\": \"a\x01\"}\n" + kTail,
       "8:45: not an ID map (JSON syntax error)"},
      {"{\n  \"version\": 3,\n  \"ids\": []\n}\n", "2: an ID map of another version"},
      {"{\n  \"version\": \"1\",\n  \"statements\": []\n}\n", "2: not an ID map (expected a number for \"version\")"},
      {"{\n  \"statements\": []\n}\n", "1: not an ID map (no \"version\")"},
      {"{\"version\": 1}", "1: not an ID map (no \"statements\")"},
      {"{\"version\": 1,\n\"statements\": {}}", "2: not an ID map (expected a list for \"statements\")"},
      {map + entry.substr(0, entry.size() - 1) + ",\n    7\n" + kTail,
       "9: not an ID map (expected an object for a statement)"},
      {with("\"__TRACE\"", "\"__MARK\\n\""), "8: unknown kind \"__MARK\\n\""},
      {with("\"kind\": \"__TRACE\", ", ""), "8: not an ID map (expected a string for \"kind\")"},
      {with("64", "\"64\""), "8: not an ID map (expected a number for \"id\")"},
      {with("64", "64.5"), "8: not an ID map (expected a whole number for \"id\")"},
      {with("64", "63"), "8: an ID out of its range"},
      {with("64", "128"), "8: an ID out of its range"},
      {with("64", "-1"), "8: an ID out of its range"},
      {with("64", "18446744073709551615"), "8: an ID out of its range"},
      {with("\"__TRACE\", \"id\": 64", "\"__LOG\", \"id\": 0"), ""},
      {with("\"a.c\"", "null"), "8: not an ID map (expected a string for \"file\")"},
      {with("\"line\": 1", "\"line\": -1"), "8: a line number out of its range"},
      {with("\"x\"", "[]"), "8: not an ID map (expected a string for \"text\")"},
      {with("\"a.c\"", "\"a.c\", \"file_bytes\": \"612\""),
       "8: not an ID map (expected bytes in hexadecimal for \"file_bytes\")"},
      {with("\"a.c\"", "\"a.c\", \"file_bytes\": \"6g\""),
       "8: not an ID map (expected bytes in hexadecimal for \"file_bytes\")"},
      {with("\"a.c\"", "\"a.c\", \"file_bytes\": 97"), "8: not an ID map (expected a string for \"file_bytes\")"},
      {with("\"x\"", "\"x\", \"text_bytes\": \"+1\""),
       "8: not an ID map (expected bytes in hexadecimal for \"text_bytes\")"},
      // A statement laid out over several lines is named by the line where it begins.
      {map + "    {\"kind\": \"__TRACE\",\n     \"id\": 200}\n" + kTail, "8: an ID out of its range"},
      // Conflicts: markers out of order, one that does not end, and a side that is no map.
      {map + "=======\n" + entry + kTail, "8: not an ID map (a conflict marker out of place)"},
      {map + "<<<<<<< HEAD\n" + entry + "<<<<<<< HEAD\n", "10: not an ID map (a conflict marker out of place)"},
      {map + "<<<<<<< HEAD\n" + entry + "=======\n" + entry + kTail, "8: not an ID map (a conflict that does not end)"},
      {map + "<<<<<<< HEAD\n" + entry + "=======\n" + changed("64", "\"64\"") + ">>>>>>> right\n" + kTail,
       "11: not an ID map (expected a number for \"id\")"},
  };
  ExpectRead(cases);
}

// The same for a map of this version, whose elements are named by their first line. Members it
// does not know are passed over, and an ID it does not list is free.
TEST(IdMapReader, WhatIsNoMapOfThisVersionIsSaidOnOneLine) {
  const std::string head = "{\n  \"version\": 2,\n  \"ids\": [\n";  // the first element is on line 4
  const std::string element = "    {\"kind\": \"__TRACE\", \"id\": 64,\n      \"file\": \"a.c\", \"text\": \"x\"}\n";
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = element;
    return head + text.replace(text.find(from), from.size(), to) + kTail;
  };
  const std::vector<Case> cases = {
      {"{\"version\": 2, \"statements\": []}", "1: not an ID map (no \"ids\")"},
      {"{\"version\": 2,\n\"ids\": {}}", "2: not an ID map (expected a list for \"ids\")"},
      {head + "    7\n" + kTail, "4: not an ID map (expected an object for an ID)"},
      {with("64", "63"), "4: an ID out of its range"},
      {with("\"__TRACE\"", "\"__MARK\""), "4: unknown kind \"__MARK\""},
      {with("\"file\": \"a.c\", \"text\": \"x\"", "\"free\": \"yes\""),
       "4: not an ID map (expected true or false for \"free\")"},
      {with("\"file\"", "\"free\": true, \"file\""), "4: not an ID map (an ID both free and given to a statement)"},
      {with("\"file\": \"a.c\", ", ""), "4: not an ID map (expected a string for \"file\")"},
      {with("\"file\"", "\"retired\": 0, \"file\""), "4: a place in the order of retirement out of its range"},
      {with("\"file\"", "\"retired\": \"1\", \"file\""), "4: not an ID map (expected a number for \"retired\")"},
      {with("\"file\"", "\"retired\": 1.5, \"file\""), "4: not an ID map (expected a whole number for \"retired\")"},
      {with("\"text\"", "\"line\": -1, \"text\""), "4: a line number out of its range"},
      {with("\"a.c\"", "\"a.c\", \"file_bytes\": \"6g\""),
       "4: not an ID map (expected bytes in hexadecimal for \"file_bytes\")"},
      {head + element.substr(0, element.size() - 1) + ",\n" + element.substr(0, element.size() - 1) +
           ",\n    {\"kind\": \"__LOG\",\n     \"id\": 200}\n" + kTail,
       "8: an ID out of its range"},
      {with("\"file\"", "\"free\": false, \"file\""), ""},
      {with("\"text\": \"x\"", "\"text\": \"x\", \"seen\": [1, {}]"), ""},
      {"{\"version\": 2, \"owner\": \"x\", \"ids\": []}", ""},
  };
  ExpectRead(cases);
  const IdMap held = ParseIdMap(with("\"file\"", "\"free\": false, \"file\""), "m.json");
  EXPECT_EQ(held.entries, (std::vector<MapEntry>{{SK_TRACE, 0x40, "a.c", 0, "x"}}));
}

// Cut anywhere, a map is refused in the command's words, never the parser's.
TEST(IdMapReader, AMapCutShortAnywhereIsRefusedInOneLine) {
  IdMap map;
  map.entries = {Trace(0x40, "a.c"), {SK_LOG, 5, "b.c", 3, "__LOG(5, \"\\u00e9\")"}};
  const std::string text = IdMapText(map);
  for (std::size_t size = 0; size + 1 < text.size(); ++size) {
    try {
      ParseIdMap(text.substr(0, size), "m.json");
      ADD_FAILURE() << "read when cut at " << size;
    } catch (const CommandError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("m.json:", 0), 0u) << message;
      EXPECT_EQ(message.find("json."), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace velomark::records
