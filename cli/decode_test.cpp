// velomark decode: captures of every kind of record against the lines they print, fed whole and a
// byte at a time; the command's exit statuses, standard input as it arrives, and the map's
// version found in git by a capture's fingerprint.
#include "cli/decode.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "records/map_format.h"
#include "testing/exec_command.h"
#include "testing/temp_dir.h"

namespace velomark::cli {
namespace {

namespace fs = std::filesystem;
using records::IdMap;
using velomark::testing::ReadFile;
using velomark::testing::RunIn;
using velomark::testing::TempDir;
using velomark::testing::WriteFile;

// One live and one retired statement of each kind. The tests use other IDs, such as __TRACE 0x41
// and __LOG 3, as the ones that no statement holds.
IdMap TestMap() {
  IdMap map;
  map.entries = {{SK_TRACE, 0x40, "src/a.c", 3, "__TRACE(0x40)"}, {SK_LOG, 2, "include/ring.h", 35, "__LOG(0x2, x)"}};
  map.retired = {{SK_TRACE, 0x47, "src/old.c", 9, "__TRACE(0x47)"}, {SK_LOG, 5, "src/old.c", 12, "__LOG(5, v)"}};
  return map;
}

// Writes each word lowest byte first, the order in which CaptureDecoder::Add puts it together
// again: 0x102 becomes 02 01 00 00.
std::string Words(const std::vector<std::uint32_t>& words) {
  std::string bytes;
  for (std::uint32_t w : words)
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(w >> shift);
  return bytes;
}

struct Decoded {
  std::string out;
  std::uint64_t failures;
};

// Decodes `capture` in pieces of `piece` bytes (0: whole).
Decoded Decode(const std::string& capture, bool text, bool json = false, std::size_t piece = 0) {
  // Static, so it is built once for all calls, and the lambda below can use it without a capture.
  static const DecodeTable table(TestMap());
  DecodeRequest request;
  request.text = text;
  request.json = json;
  std::string out;
  CaptureDecoder decoder(
      request, "cap", false, table,
      [](std::uint32_t fingerprint, std::string& said) -> const DecodeTable& {
        // Both answers lead to the same table, so records after a foreign fingerprint decode as
        // before; only the text after the fingerprint tells the two apart.
        said = fingerprint == table.fingerprint() ? " (m.json)" : " (not m.json's)";
        return table;
      },
      out);
  const auto* bytes = reinterpret_cast<const unsigned char*>(capture.data());
  // One more than the size keeps the step above 0 even for an empty capture. That one never
  // reaches Add, only End.
  if (piece == 0) piece = capture.size() + 1;
  for (std::size_t at = 0; at < capture.size(); at += piece) decoder.Add(bytes + at, std::min(piece, capture.size() - at));
  decoder.End();
  return {out, decoder.failures()};
}

TEST(Decode, EachKindOfRecordPrintsItsLine) {
  const std::string fingerprint = records::FingerprintText(DecodeTable(TestMap()).fingerprint());
  struct Case {
    const char* what;
    std::string capture;
    bool text;
    std::string lines;
    std::uint64_t failures;
  };
  // Some cases sit on an edge: 0x3F is one below the first __TRACE ID, 0x180 one past the last
  // __LOG word, and 4294967296 one more than 32 bits hold. Offsets count bytes of the capture,
  // also in text, so the zz after "0x40 " is at byte 5. In the mixed spellings, 16 is the value of
  // 0X102 and 64 is a __TRACE again.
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
       false, "fingerprint " + fingerprint + " (m.json)\nfingerprint 0x00000007 (not m.json's)\nsrc/a.c:3: __TRACE(0x40)\n",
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
    // Pieces of 3 move the cut through the words: it falls after 3 bytes of the first, 2 of the
    // second, 1 of the third, then between two words. The lines must match those of the whole
    // capture.
    for (std::size_t piece : {1, 3}) EXPECT_EQ(Decode(c.capture, c.text, false, piece).out, c.lines) << c.what << " in pieces of " << piece;
  }
}

// Offsets go 0, 8, 12, 16, as the first record takes two words. The last one is a __LOG without
// its value: it still names its ID and its statement, with the value null and the reason in
// "problem".
TEST(Decode, JsonHasOneObjectPerRecord) {
  EXPECT_EQ(Decode(Words({0x102, 16, 0x41, 0x47, 0x105}), false, true).out,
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

// A map in a scratch folder, and captures beside it.
class DecodeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(File("m.json"), records::IdMapText(TestMap()));
  }
  std::string File(const std::string& name) const { return (dir_.path() / name).string(); }
  // Runs the command inside the scratch folder, so `args` can use bare file names. `input` is the
  // path of a file to use as standard input, not the text itself.
  velomark::testing::CommandResult Run(const std::vector<std::string>& args, const std::string& input = "") const {
    std::vector<std::string> all = {"decode"};
    all.insert(all.end(), args.begin(), args.end());
    return RunIn(VELOMARK_COMMAND, dir_.path(), all, {}, input);
  }
  TempDir dir_;
};

// Covers 0 and 1 as well: retired IDs count as decoded, so "good" alone gives 0, and the unknown
// 0x41 in "bad" gives 1. Usage, the map and the captures each have cases that give 2.
TEST_F(DecodeCommand, ExitsWithTwoForBadUsageOrAMapThatCannotBeRead) {
  WriteFile(File("good"), Words({0x40, 0x47}));
  WriteFile(File("bad"), Words({0x41}));
  WriteFile(File("nomap.json"), "{\"version\": 1}\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--map", "m.json", "good"}, 0, ""},
      {{"--map=m.json", "good", "bad"}, 1, ""},
      {{"--map", "missing.json", "good"}, 2, "velomark: there is no ID map missing.json; name one with --map\n"},
      {{"--map", "nomap.json", "good"}, 2, "velomark: nomap.json:1: not an ID map (no \"statements\")\n"},
      {{"--map", "m.json", "--format", "hex", "good"}, 2, "velomark: --format is words or text, not hex\n"},
      {{"--map", "m.json", "--width", "good"}, 2, "velomark: unknown option --width for decode (see velomark --help)\n"},
      {{"--map"}, 2, "velomark: option --map needs an argument\n"},
      {{"--map", "m.json", "gone"}, 2, "velomark: cannot read the capture gone: No such file or directory\n"},
      {{"--map", "m.json", "."}, 2, "velomark: cannot read the capture .: it is a folder\n"},
  };
  for (const Case& c : cases) {
    const auto r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
    // Compared in full, so the cases that can be read must also leave the error output empty.
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  // Several captures: each line names its capture; standard input is "-".
  const auto r = Run({"--map", "m.json", "good", "-"}, File("bad"));
  // The content of "bad" arrives on standard input here. With two captures each line starts with a
  // name, and "-" is shown as "standard input".
  EXPECT_EQ(r.out, "good: src/a.c:3: __TRACE(0x40)\ngood: src/old.c:9: __TRACE(0x47) (retired)\n"
                   "standard input: byte 0: __TRACE 0x41, which no statement holds\n");
  EXPECT_EQ(r.status, 1);
}

// A record shows as soon as it arrives, while standard input stays open (a serial port).
TEST_F(DecodeCommand, StandardInputIsDecodedAsItArrives) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const std::string map = File("m.json");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // Without this the command would hold the writing end of its own input and never see it end.
    close(in[1]);
    close(out[0]);
    // The alarm outlasts the exec, so a command that hangs is killed after 300 seconds. Its end of
    // the pipe then closes, the reads below return, and the test fails instead of waiting for
    // ever.
    alarm(300);
    velomark::testing::ExecCommand(VELOMARK_COMMAND, {"decode", "--map", map});
  }
  close(in[0]);
  // The second read loop ends only when no process holds the writing end, this one included.
  close(out[1]);
  const std::string first = Words({0x102, 7});
  // Holds back the last of the record's 8 bytes, so that the value can reach the command in two
  // parts.
  ASSERT_EQ(write(in[1], first.data(), first.size() - 1), static_cast<ssize_t>(first.size() - 1));
  ASSERT_EQ(write(in[1], first.data() + first.size() - 1, 1), 1);
  std::string seen;
  char c;
  while (seen.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) seen += c;
  // in[1] is still open at this point, so the line can only have come from output flushed before
  // the end of the input.
  EXPECT_EQ(seen, "include/ring.h:35: __LOG(0x2, x) = 7 (0x7)\n");
  close(in[1]);
  while (read(out[0], &c, 1) == 1) seen += c;
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(out[0]);
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// A capture from an older firmware names the map it was built with: decode takes that version
// from git and says which commit it took; a fingerprint that no version has is warned of once.
TEST_F(DecodeCommand, FindsTheCapturesMapInGitHistory) {
  const fs::path repo = dir_.path() / "repo";
  fs::create_directories(repo / "src");
  // Every command starts in a new shell, hence the cd each time. The name and email are given here
  // because a commit needs them and the machine may have none set.
  const std::string git = "cd '" + repo.string() + "' && git -c user.name=t -c user.email=t@t ";
  ASSERT_TRUE(Shell(git + "init -q"));
  // Holds 0x41, which the second map lacks, and lacks 0x40, which the second one holds, so the
  // output shows which map was used.
  IdMap old;
  old.entries = {{SK_TRACE, 0x41, "src/a.c", 1, "__TRACE(0x41)"}};
  WriteFile((repo / "velomark-ids.json").string(), records::IdMapText(old));
  ASSERT_TRUE(Shell(git + "add -A && " + git + "commit -qm 'the first map'"));
  WriteFile((repo / "velomark-ids.json").string(), records::IdMapText(TestMap()));
  ASSERT_TRUE(Shell(git + "commit -qam 'the second map'"));
  // The short hash of the first commit, as the command prints it, without the newline that git
  // adds.
  const std::string commit = [&] {
    const auto r = RunIn("/usr/bin/git", repo, {"log", "-1", "--format=%h", "HEAD~1"}, {});
    return r.out.substr(0, r.out.size() - 1);
  }();
  const std::uint32_t oldPrint = records::MapFingerprint(old.entries);
  // The same 0x41 comes before and after the old map's fingerprint: unknown at first, then found
  // in the old version. 0x1234 belongs to no version, so 0x40 decodes with the map at hand again.
  // It comes twice to show that the second time prints its line but no new warning.
  WriteFile(File("old.bin"), Words({0x41, 0x200, oldPrint, 0x41, 0x200, 0x1234, 0x40, 0x200, 0x1234, 0x40}));
  const auto r = RunIn(VELOMARK_COMMAND, repo, {"decode", File("old.bin")}, {});
  EXPECT_EQ(r.status, 1) << "the first record is decoded with the map at hand, which lacks 0x41";
  const std::string print = records::FingerprintText(oldPrint);
  EXPECT_EQ(r.out, "byte 0: __TRACE 0x41, which no statement holds\n"
                   "fingerprint " + print + " (velomark-ids.json of commit " + commit + ")\n"
                   "src/a.c:1: __TRACE(0x41)\n"
                   "fingerprint 0x00001234 (not velomark-ids.json's)\nsrc/a.c:3: __TRACE(0x40)\n"
                   "fingerprint 0x00001234 (not velomark-ids.json's)\nsrc/a.c:3: __TRACE(0x40)\n");
  // Checks the whole error output: one message for the version found and a single warning for
  // 0x1234.
  EXPECT_EQ(r.err, "velomark: the capture's map " + print + " is velomark-ids.json as of commit " + commit +
                       " (the first map); decoding with it\n"
                       "velomark: warning: the capture's map 0x00001234 is not velomark-ids.json (" +
                       records::FingerprintText(DecodeTable(TestMap()).fingerprint()) +
                       "), nor any version of it in git; decoding with velomark-ids.json as it is\n");
}

}  // namespace
}  // namespace velomark::cli
