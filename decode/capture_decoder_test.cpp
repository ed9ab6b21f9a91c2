// The decoder: captures of every kind of record against the lines they print, fed whole and a
// byte at a time.
#include "decode/capture_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/decode_table.h"
#include "records/map_format.h"
#include "testing/captures.h"

namespace velomark::decode {
namespace {

using velomark::testing::TestMap;
using velomark::testing::Words;

// Feeds captures built in memory to the decoder and compares its output, character for character,
// with the expected lines or JSON, and its counters with the expected numbers. Decode sets up a
// decoder over one shared table, passes the capture on whole or in pieces, ends it and returns
// what came out. The table of cases is run whole and in small pieces against the same expected
// lines, so the output may not depend on where reads cut the capture. The last test drives its own
// decoder, because it needs to switch tables and read the foreign counter.
struct Decoded {
  std::string out;
  std::uint64_t failures;
};

// Decodes `capture` in pieces of `piece` bytes (0: whole).
Decoded Decode(const std::string& capture, bool text, bool json = false, std::size_t piece = 0) {
  // Built on the first call and shared by the later ones. Being static, it can be used in the
  // lambda below without a capture.
  static const DecodeTable table(TestMap());
  Style style;
  style.text = text;
  style.json = json;
  std::string out;
  CaptureDecoder decoder(
      style, "cap", false, table,
      [](std::uint32_t fingerprint, std::string& said) -> const DecodeTable& {
        // The same table comes back even for a fingerprint that does not match, so records after
        // it still decode; the difference shows in the printed remark alone.
        said = fingerprint == table.fingerprint() ? " (m.json)" : " (not m.json's)";
        return table;
      },
      out);
  const auto* bytes = reinterpret_cast<const unsigned char*>(capture.data());
  // One step past the end makes a single Add call. An empty capture gets none, so its case tests
  // End alone.
  if (piece == 0) piece = capture.size() + 1;
  for (std::size_t at = 0; at < capture.size(); at += piece)
    decoder.Add(bytes + at, std::min(piece, capture.size() - at));
  decoder.End();
  // Read after End, which is what reports and counts a record cut short.
  return {out, decoder.failures()};
}

TEST(Decode, EachKindOfRecordPrintsItsLine) {
  // Computed from the map, so the expected text follows when TestMap changes.
  const std::string fingerprint = records::FingerprintText(DecodeTable(TestMap()).fingerprint());
  struct Case {
    const char* what;
    std::string capture;
    bool text;
    std::string lines;
    std::uint64_t failures;
  };
  // A __TRACE is its bare ID, a __LOG its ID plus 0x100 followed by a value, and 0x200 opens a
  // fingerprint record. Failures count records, not words: 0x41, 0x103 and 0xFFFFFFFF make two, as
  // the last word is the value of the second. Retired IDs count as decoded. Cut captures append
  // bytes with an explicit length, because the zeros in them would end a C string.
  const std::vector<Case> cases = {
      {"a __TRACE", Words({0x40}), false, "src/a.c:3: __TRACE(0x40)\n", 0},
      {"a __LOG", Words({0x102, 16}), false, "include/ring.h:35: __LOG(0x2, x) = 16 (0x10)\n", 0},
      {"IDs no statement holds", Words({0x41, 0x103, 0xFFFFFFFF}), false,
       "byte 0: __TRACE 0x41, which no statement holds\n"
       "byte 4: __LOG 0x3 = 4294967295 (0xffffffff), which no statement holds\n",
       2},
      {"retired IDs", Words({0x47, 0x105, 1}), false,
       "src/old.c:9: __TRACE(0x47) (retired)\nsrc/old.c:12: __LOG(5, v) = 1 (0x1) (retired)\n", 0},
      {"the map's fingerprint, then another", Words({0x200, DecodeTable(TestMap()).fingerprint(), 0x200, 7, 0x40}),
       false,
       "fingerprint " + fingerprint + " (m.json)\nfingerprint 0x00000007 (not m.json's)\nsrc/a.c:3: __TRACE(0x40)\n",
       0},
      {"words that are no record, and decoding goes on", Words({0x345, 0x3F, 0x180, 0x40}), false,
       "byte 0: 0x00000345 is no record\nbyte 4: 0x0000003f is no record\nbyte 8: 0x00000180 is no record\n"
       "src/a.c:3: __TRACE(0x40)\n",
       3},
      {"cut short after a __LOG", Words({0x40, 0x102}), false,
       "src/a.c:3: __TRACE(0x40)\nbyte 4: the capture ends inside a __LOG record (0x102, its value is missing)\n", 1},
      {"cut inside a __LOG's value", Words({0x102}) + std::string("\x10\x00", 2), false,
       "byte 0: the capture ends inside a __LOG record (0x102, its value is missing)\n", 1},
      {"cut inside a fingerprint record", Words({0x200}), false,
       "byte 0: the capture ends inside a fingerprint record\n", 1},
      {"cut inside a word", Words({0x40}) + std::string("\x40\x00\x00", 3), false,
       "src/a.c:3: __TRACE(0x40)\nbyte 4: the capture ends inside a word (3 of its 4 bytes)\n", 1},
      {"text in mixed spellings", "0x40\t0X102\r\n16 64  0x000000040\n\n0x105 0xA\n", true,
       "src/a.c:3: __TRACE(0x40)\ninclude/ring.h:35: __LOG(0x2, x) = 16 (0x10)\nsrc/a.c:3: __TRACE(0x40)\n"
       "src/a.c:3: __TRACE(0x40)\nsrc/old.c:12: __LOG(5, v) = 10 (0xa) (retired)\n",
       0},
      {"text that is no number", "0x40 zz 0x 4294967296 0x1ffffffff 12a", true,
       "src/a.c:3: __TRACE(0x40)\nbyte 5: \"zz\" is no number\nbyte 8: \"0x\" is no number\n"
       "byte 11: \"4294967296\" is no number\nbyte 22: \"0x1ffffffff\" is no number\nbyte 34: \"12a\" is no number\n",
       5},
      {"text cut short", "0x40\n0x102", true,
       "src/a.c:3: __TRACE(0x40)\nbyte 5: the capture ends inside a __LOG record (0x102, its value is missing)\n", 1},
      {"an empty capture", "", false, "", 0},
  };
  for (const Case& c : cases) {
    const Decoded whole = Decode(c.capture, c.text);
    EXPECT_EQ(whole.out, c.lines) << c.what;
    EXPECT_EQ(whole.failures, c.failures) << c.what;
    // Pieces of 1 split every word and number at each byte. Pieces of 3 drift against the 4-byte
    // words, so a read ends after 3, 2, 1 and then 0 bytes of a word, which mixes held bytes with
    // fresh ones.
    for (std::size_t piece : {1, 3})
      EXPECT_EQ(Decode(c.capture, c.text, false, piece).out, c.lines) << c.what << " in pieces of " << piece;
  }
}

TEST(Decode, JsonHasOneObjectPerRecord) {
  // Offsets count bytes: the __LOG and its value fill 0 to 7, so the next records start at 8, 12
  // and 16. IDs are decimal here, 65 for 0x41. The cut __LOG at the end has no value but still
  // names its ID and statement.
  EXPECT_EQ(
      Decode(Words({0x102, 16, 0x41, 0x47, 0x105}), false, true).out,
      "{\"capture\": \"cap\", \"offset\": 0, \"kind\": \"__LOG\", \"id\": 2, \"file\": \"include/ring.h\", \"line\": "
      "35, \"text\": \"__LOG(0x2, x)\", \"value\": 16, \"retired\": false, \"problem\": null}\n"
      "{\"capture\": \"cap\", \"offset\": 8, \"kind\": \"__TRACE\", \"id\": 65, \"file\": null, \"line\": null, "
      "\"text\": null, \"value\": null, \"retired\": false, \"problem\": \"no statement holds this ID\"}\n"
      "{\"capture\": \"cap\", \"offset\": 12, \"kind\": \"__TRACE\", \"id\": 71, \"file\": \"src/old.c\", \"line\": "
      "9, \"text\": \"__TRACE(0x47)\", \"value\": null, \"retired\": true, \"problem\": null}\n"
      "{\"capture\": \"cap\", \"offset\": 16, \"kind\": \"__LOG\", \"id\": 5, \"file\": \"src/old.c\", \"line\": 12, "
      "\"text\": \"__LOG(5, v)\", \"value\": null, \"retired\": false, \"problem\": \"the capture ends inside a "
      "__LOG record (0x105, its value is missing)\"}\n");
}

// A statement whose line was not found in the sources names its file alone; records decoded by a
// foreign table decode the same and are counted.
TEST(Decode, UnfoundLinesAndForeignTables) {
  records::IdMap map = TestMap();
  map.entries[0].line = 0;
  const DecodeTable table(map), foreign = table.Foreign();
  EXPECT_EQ(table.Of(false, 0x40).place, "src/a.c: __TRACE(0x40)");
  EXPECT_EQ(table.Of(false, 0x40).json, "\"file\": \"src/a.c\", \"line\": null, \"text\": \"__TRACE(0x40)\"");
  // A table answers to two fingerprints of its map, the earlier kind and the present one.
  EXPECT_TRUE(table.Names(records::EarlierFingerprint(map.entries)));
  EXPECT_TRUE(table.Names(records::MapFingerprint(map.entries)));
  EXPECT_FALSE(table.foreign());
  std::string out;
  CaptureDecoder decoder(
      Style(), "cap", false, table,
      [&](std::uint32_t fingerprint, std::string& said) -> const DecodeTable& {
        said = "";
        // Both operands are const lvalues of one type, so this yields a reference to one of the
        // two tables and not to a temporary copy, whose address the decoder would otherwise keep.
        return fingerprint == 7 ? foreign : table;
      },
      out);
  // The first 0x40 is decoded by the map's own table. The fingerprint 7 then switches to the
  // foreign one, which decodes 0x40 at byte 12, the __LOG at 16 and 0x41 at 24.
  const std::string capture = Words({0x40, 0x200, 7, 0x40, 0x102, 1, 0x41});
  decoder.Add(reinterpret_cast<const unsigned char*>(capture.data()), capture.size());
  decoder.End();
  EXPECT_EQ(out,
            "src/a.c: __TRACE(0x40)\nfingerprint 0x00000007\nsrc/a.c: __TRACE(0x40)\n"
            "include/ring.h:35: __LOG(0x2, x) = 1 (0x1)\nbyte 24: __TRACE 0x41, which no statement holds\n");
  // The three records after the switch; the fingerprint record itself is not counted. The unknown
  // 0x41 is among them and is also the one failure.
  EXPECT_EQ(decoder.foreign(), 3u);
  EXPECT_EQ(decoder.failures(), 1u);
}

}  // namespace
}  // namespace velomark::decode
