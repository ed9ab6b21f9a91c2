// The ID map's reader: any layout of a map, the two sides of one that git left conflicted, and
// one line in the command's words for each text that is no map.
#include "records/map_format.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "base/command_error.h"

namespace velomark::records {
namespace {

MapEntry Trace(int id, const std::string& file, unsigned line = 1) {
  char text[32];
  std::snprintf(text, sizeof text, "__TRACE(0x%x)", id);
  return {SK_TRACE, id, file, line, text};
}

// An entry's line as the writer puts it.
std::string Line(const MapEntry& e, bool comma = true) {
  IdMap one;
  one.entries = {e};
  const std::string text = IdMapText(one);
  const std::size_t start = text.find("    {\"kind\"");
  return text.substr(start, text.find('\n', start) - start) + (comma ? ",\n" : "\n");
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

TEST(IdMapReader, ReadsWhatTheWriterWritesInAnyLayout) {
  IdMap map;
  map.entries = {Trace(0x41, "src/b.c", 7), {SK_LOG, 0, "café.h", 2, "__LOG(\n 0, \"x\")"}, Trace(0x40, "a.c")};
  map.traceInUse = 2;
  map.logInUse = 1;
  const std::string text = IdMapText(map);
  const std::vector<MapEntry> sorted = {map.entries[2], map.entries[0], map.entries[1]};
  EXPECT_EQ(Read(text, false), sorted);
  EXPECT_EQ(Read(nlohmann::json::parse(text).dump(), false), sorted);
  EXPECT_EQ(Read(nlohmann::json::parse(text).dump(4), false), sorted);
  EXPECT_EQ(Read(kHead + kTraceRange + "0},\n" + kLogRange + "  \"statements\": []\n}\n", false),
            std::vector<MapEntry>{});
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
  EXPECT_EQ(read.entries, sorted);
  EXPECT_NE(text.find(R"("file": "caf�.c", "file_bytes": "636166e92e63", "line")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("file": "café.c", "line")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("file": "�.c", "line")"), std::string::npos) << text;
  EXPECT_EQ(nlohmann::json::parse(text)["statements"].size(), map.entries.size()) << "valid JSON";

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

// Retired entries keep their order (oldest first) through the writer and the reader; the two sides
// of a conflict retire what either side retired, less what a statement of either side holds.
TEST(IdMapReader, RetiredEntriesKeepTheirOrder) {
  IdMap map;
  map.entries = {Trace(0x41, "a.c")};
  map.retired = {Trace(0x50, "z.c", 3), {SK_LOG, 7, "b.c", 2, "__LOG(7, v)"}, Trace(0x42, "b.c")};
  const std::string text = IdMapText(map);
  const IdMap read = ParseIdMap(text, "m.json");
  EXPECT_EQ(read.retired, map.retired);
  EXPECT_EQ(nlohmann::json::parse(text)["retired"].size(), 3u);

  IdMap ours = map, theirs;
  theirs.entries = {Trace(0x50, "new.c"), Trace(0x41, "a.c")};
  theirs.retired = {Trace(0x60, "gone.c"), Trace(0x42, "b.c")};
  const std::string conflicted = "<<<<<<< HEAD\n" + IdMapText(ours) + "=======\n" + IdMapText(theirs) + ">>>>>>> b\n";
  EXPECT_EQ(ParseIdMap(conflicted, "m.json").retired,
            (std::vector<MapEntry>{map.retired[1], map.retired[2], Trace(0x60, "gone.c")}));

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
  EXPECT_NE(IdMapText(map).find("\n  \"fingerprint\": \"0xc6b0fa96\",\n"), std::string::npos);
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
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "1: not an ID map (it is empty)"},
      {"[]", "1: not an ID map (expected an object)"},
      {"{\"version\": 1,, \"statements\": []}", "1:15: not an ID map (JSON syntax error)"},
      {map + entry, "8: not an ID map (the text ends too soon)"},
      {map + "    {\"kind\": \"__TRACE\", \"id\": 64, \"file\": \"a\x01\"}\n" + kTail,
       "8:45: not an ID map (JSON syntax error)"},
      {"{\n  \"version\": 2,\n  \"statements\": []\n}\n", "2: an ID map of another version"},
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
