// velomark decode: the command's exit statuses, standard input as it arrives, and the map's
// version found in git, in any ref, by a capture's fingerprint of either definition.
#include "cli/decode.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "decode/decode_table.h"
#include "records/map_format.h"
#include "testing/captures.h"
#include "testing/earlier_map.h"
#include "testing/exec_command.h"
#include "testing/temp_dir.h"

namespace velomark::cli {
namespace {

namespace fs = std::filesystem;
using decode::DecodeTable;
using records::IdMap;
using velomark::testing::ReadFile;
using velomark::testing::RunIn;
using velomark::testing::TempDir;
using velomark::testing::TestMap;
using velomark::testing::Words;
using velomark::testing::WriteFile;

// A map in a scratch folder, and captures beside it.
class DecodeCommand : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(File("m.json"), velomark::testing::EarlierMapText(TestMap())); }
  std::string File(const std::string& name) const { return (dir_.path() / name).string(); }
  velomark::testing::CommandResult Run(const std::vector<std::string>& args, const std::string& input = "") const {
    std::vector<std::string> all = {"decode"};
    all.insert(all.end(), args.begin(), args.end());
    return RunIn(VELOMARK_COMMAND, dir_.path(), all, {}, input);
  }
  TempDir dir_;
};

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
      {{"--map", "m.json", "--width", "good"},
       2,
       "velomark: unknown option --width for decode (see velomark --help)\n"},
      {{"--map"}, 2, "velomark: option --map needs an argument\n"},
      {{"--map", "m.json", "gone"}, 2, "velomark: cannot read the capture gone: No such file or directory\n"},
      {{"--map", "m.json", "."}, 2, "velomark: cannot read the capture .: it is a folder\n"},
  };
  for (const Case& c : cases) {
    const auto r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  // Several captures: each line names its capture; standard input is "-".
  const auto r = Run({"--map", "m.json", "good", "-"}, File("bad"));
  EXPECT_EQ(r.out,
            "good: src/a.c:3: __TRACE(0x40)\ngood: src/old.c:9: __TRACE(0x47) (retired)\n"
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
    close(in[1]);
    close(out[0]);
    alarm(300);
    velomark::testing::ExecCommand(VELOMARK_COMMAND, {"decode", "--map", map});
  }
  close(in[0]);
  close(out[1]);
  const std::string first = Words({0x102, 7});
  ASSERT_EQ(write(in[1], first.data(), first.size() - 1), static_cast<ssize_t>(first.size() - 1));
  ASSERT_EQ(write(in[1], first.data() + first.size() - 1, 1), 1);
  std::string seen;
  char c;
  while (seen.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) seen += c;
  EXPECT_EQ(seen, "include/ring.h:35: __LOG(0x2, x) = 7 (0x7)\n");
  close(in[1]);
  while (read(out[0], &c, 1) == 1) seen += c;
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(out[0]);
}

// Where the kernel holds `pid`, as /proc tells it ("0" where it does not).
std::string WaitChannel(pid_t pid) {
  try {
    return ReadFile("/proc/" + std::to_string(pid) + "/wchan");
  } catch (...) {
    return "";
  }
}

// A stop ends decode at once while it waits: on a quiet pipe, and opening a FIFO that no one
// writes. The signal goes once decode waits there, and again until it ends; a decode that does
// not end within minutes fails the test.
TEST_F(DecodeCommand, AStopEndsItWhileItWaitsForInput) {
  if (WaitChannel(getpid()).empty()) GTEST_SKIP() << "no wait channels here";
  const std::string fifo = File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const bool fromFifo : {false, true}) {
    for (const int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(fromFifo ? "fifo " : "pipe ") + std::to_string(signal));
      int in[2];
      ASSERT_EQ(pipe(in), 0);
      const std::string map = File("m.json");
      pid_t pid = fork();
      if (pid == 0) {
        dup2(in[0], 0);
        close(in[1]);
        alarm(300);
        std::vector<std::string> args = {"decode", "--map", map};
        if (fromFifo) args.push_back(fifo);
        velomark::testing::ExecCommand(VELOMARK_COMMAND, args);
      }
      close(in[0]);
      // One record first, so that decode is surely at its reading.
      const std::string record = Words({0x40});
      if (!fromFifo) {
        ASSERT_EQ(write(in[1], record.data(), record.size()), static_cast<ssize_t>(record.size()));
      }
      const std::string waitsIn = fromFifo ? "partner" : "pipe";
      for (int tries = 0; tries < 3000 && WaitChannel(pid).find(waitsIn) == std::string::npos; ++tries) usleep(10000);
      int status = 0;
      for (int tries = 0; tries < 2400 && waitpid(pid, &status, WNOHANG) == 0; ++tries) {
        kill(pid, signal);
        usleep(100000);
      }
      close(in[1]);
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "decode did not end";
        continue;
      }
      EXPECT_TRUE(WIFEXITED(status)) << "killed by the signal itself";
      EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    }
  }
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// A capture from an older firmware names the map it was built with: decode takes that version
// from git and says which commit it took; a fingerprint that no version has is warned of once.
TEST_F(DecodeCommand, FindsTheCapturesMapInGitHistory) {
  const fs::path repo = dir_.path() / "repo";
  fs::create_directories(repo / "src");
  const std::string git = "cd '" + repo.string() + "' && git -c user.name=t -c user.email=t@t ";
  ASSERT_TRUE(Shell(git + "init -q"));
  IdMap old;
  old.entries = {{SK_TRACE, 0x41, "src/a.c", 1, "__TRACE(0x41)"}};
  WriteFile((repo / "velomark-ids.json").string(), velomark::testing::EarlierMapText(old));
  ASSERT_TRUE(Shell(git + "add -A && " + git + "commit -qm 'the first map'"));
  WriteFile((repo / "velomark-ids.json").string(), velomark::testing::EarlierMapText(TestMap()));
  ASSERT_TRUE(Shell(git + "commit -qam 'the second map'"));
  const std::string commit = [&] {
    const auto r = RunIn("/usr/bin/git", repo, {"log", "-1", "--format=%h", "HEAD~1"}, {});
    return r.out.substr(0, r.out.size() - 1);
  }();
  const std::uint32_t oldPrint = records::EarlierFingerprint(old.entries);
  WriteFile(File("old.bin"), Words({0x41, 0x200, oldPrint, 0x41, 0x200, 0x1234, 0x40, 0x200, 0x1234, 0x40}));
  const auto r = RunIn(VELOMARK_COMMAND, repo, {"decode", File("old.bin")}, {});
  EXPECT_EQ(r.status, 1) << "the first record is decoded with the map at hand, which lacks 0x41";
  const std::string print = records::FingerprintText(oldPrint);
  EXPECT_EQ(r.out,
            "byte 0: __TRACE 0x41, which no statement holds\n"
            "fingerprint " +
                print + " (velomark-ids.json of commit " + commit +
                ")\n"
                "src/a.c:1: __TRACE(0x41)\n"
                "fingerprint 0x00001234 (not velomark-ids.json's)\nsrc/a.c:3: __TRACE(0x40)\n"
                "fingerprint 0x00001234 (not velomark-ids.json's)\nsrc/a.c:3: __TRACE(0x40)\n");
  EXPECT_EQ(r.err, "velomark: the capture's map " + print + " is velomark-ids.json as of commit " + commit +
                       " (the first map); decoding with it\n"
                       "velomark: warning: the capture's map 0x00001234 is not velomark-ids.json (" +
                       records::FingerprintText(DecodeTable(TestMap()).fingerprint()) +
                       "), nor any version of it in git; decoding with velomark-ids.json as it is\n");
}

// A map outside any work tree: a foreign fingerprint is no claim that git was searched.
TEST_F(DecodeCommand, AForeignMapExitsWithOneUnlessTrusted) {
  WriteFile(File("foreign.bin"), Words({0x200, 0x1234, 0x40}));
  const std::string warning = "velomark: warning: the capture's map 0x00001234 is not m.json (" +
                              records::FingerprintText(DecodeTable(TestMap()).fingerprint()) +
                              "), and it lies in no git work tree whose history could hold the capture's; decoding "
                              "with m.json as it is\n";
  for (const bool trusted : {false, true}) {
    std::vector<std::string> args = {"--map", "m.json", "foreign.bin"};
    if (trusted) args.insert(args.begin(), "--trust-map");
    const auto r = Run(args);
    EXPECT_EQ(r.status, trusted ? 0 : 1);
    EXPECT_EQ(r.out, "fingerprint 0x00001234 (not m.json's)\nsrc/a.c:3: __TRACE(0x40)\n");
    EXPECT_EQ(r.err, warning);
  }
  // A fingerprint record with nothing after it decodes nothing by the wrong map.
  WriteFile(File("last.bin"), Words({0x40, 0x200, 0x1234}));
  EXPECT_EQ(Run({"--map", "m.json", "last.bin"}).status, 0);
}

// A project in git whose map, as the newer format has it, stores no lines: decode finds them in the
// sources of the version that the capture's fingerprint names.
class DecodeHistory : public DecodeCommand {
 protected:
  void SetUp() override {
    fs::create_directories(repo_);
    ASSERT_TRUE(Git("init -q -b main"));
  }
  bool Git(const std::string& args) const {
    return Shell("cd '" + repo_.string() + "' && git -c user.name=t -c user.email=t@t " + args + " >/dev/null 2>&1");
  }
  void Write(const std::string& name, const std::string& text) const {
    fs::create_directories((repo_ / name).parent_path());
    WriteFile((repo_ / name).string(), text);
  }
  void WriteMap(const std::vector<records::MapEntry>& entries) const {
    IdMap map;
    map.entries = entries;
    Write("velomark-ids.json", records::IdMapText(map));
  }
  bool Commit(const std::string& subject) const { return Git("add -A") && Git("commit -qm '" + subject + "'"); }
  std::string Short(const std::string& rev) const {
    const auto r = RunIn("/usr/bin/git", repo_, {"log", "-1", "--format=%h", rev}, {});
    return r.out.substr(0, r.out.find('\n'));
  }
  velomark::testing::CommandResult Decode(const std::vector<std::uint32_t>& words, std::vector<std::string> args = {},
                                          const fs::path& in = {}) const {
    WriteFile(File("capture.bin"), Words(words));
    args.insert(args.begin(), "decode");
    args.push_back(File("capture.bin"));
    return RunIn(VELOMARK_COMMAND, in.empty() ? repo_ : in, args, {});
  }
  // Entries as a run of the newer format writes them: no lines.
  static std::vector<records::MapEntry> Unlined(const std::vector<std::pair<int, std::string>>& statements) {
    std::vector<records::MapEntry> entries;
    for (const auto& [id, file] : statements) {
      char text[32];
      std::snprintf(text, sizeof text, "__TRACE(%#x)", id);
      entries.push_back({SK_TRACE, id, file, 0, text});
    }
    return entries;
  }
  const fs::path repo_ = dir_.path() / "repo";
};

// However many fingerprints a capture names, git lists the map's versions once per decoding, and
// each version's fingerprints are worked out once.
TEST_F(DecodeHistory, ManyFingerprintsAskGitForTheVersionsOnce) {
  WriteMap(Unlined({{0x41, "src/a.c"}}));
  Write("src/a.c", "__TRACE(0x41);\n");
  ASSERT_TRUE(Commit("first"));
  std::vector<records::MapEntry> first = Unlined({{0x41, "src/a.c"}});
  first[0].line = 1;
  WriteMap(Unlined({{0x41, "src/a.c"}, {0x42, "src/b.c"}}));
  Write("src/b.c", "__TRACE(0x42);\n");
  ASSERT_TRUE(Commit("second"));
  const fs::path shim = dir_.path() / "shim", calls = dir_.path() / "calls";
  fs::create_directories(shim);
  WriteFile((shim / "git").string(), "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\nexec /usr/bin/git \"$@\"\n");
  fs::permissions(shim / "git", fs::perms::owner_all);
  std::vector<std::uint32_t> words;
  for (std::uint32_t unknown = 0x1000; unknown < 0x1000 + 40; ++unknown)
    words.insert(words.end(), {0x200, unknown, 0x41});
  words.insert(words.end(), {0x200, records::MapFingerprint(first), 0x41});
  WriteFile(File("capture.bin"), Words(words));
  const auto r = RunIn(VELOMARK_COMMAND, repo_, {"decode", File("capture.bin")},
                       {"PATH=" + shim.string() + ":" + std::getenv("PATH")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("as of commit " + Short("HEAD~1") + " (first)"), std::string::npos) << r.err;
  int logs = 0, others = 0;
  std::istringstream lines(ReadFile(calls.string()));
  for (std::string line; std::getline(lines, line);) ++(line.find(" log ") != std::string::npos ? logs : others);
  EXPECT_EQ(logs, 1);
  EXPECT_LE(others, 4);
}

// Two statements of one file trade IDs, as a merge made them do, and the map's text stays the same:
// the fingerprint that counts each statement's place tells the two apart, and an old capture
// decodes by its own commit's lines, while the work tree's lines are those of the work tree.
TEST_F(DecodeHistory, IdsSwappedWithinAFileDecodeByTheirOwnVersion) {
  const std::vector<records::MapEntry> entries = Unlined({{0x41, "src/a.c"}, {0x42, "src/a.c"}});
  WriteMap(entries);
  Write("src/a.c", "void f(void) {\n  __TRACE(0x41);\n}\nvoid g(void) {\n  __TRACE(0x42);\n}\n");
  ASSERT_TRUE(Commit("number f and g"));
  // One comment line at the top, and the IDs swapped.
  Write("src/a.c", "// ring\nvoid f(void) {\n  __TRACE(0x42);\n}\nvoid g(void) {\n  __TRACE(0x41);\n}\n");
  ASSERT_TRUE(Commit("merge the ring"));
  std::vector<records::MapEntry> before = entries, after = entries;
  before[0].line = 2, before[1].line = 5, after[0].line = 6, after[1].line = 3;
  const std::uint32_t old = records::MapFingerprint(before), now = records::MapFingerprint(after);
  ASSERT_NE(old, now);
  ASSERT_EQ(records::EarlierFingerprint(before), records::EarlierFingerprint(after));

  auto r = Decode({0x41, 0x200, now, 0x41, 0x42});
  EXPECT_EQ(r.out, "src/a.c:6: __TRACE(0x41)\nfingerprint " + records::FingerprintText(now) +
                       " (velomark-ids.json)\nsrc/a.c:6: __TRACE(0x41)\nsrc/a.c:3: __TRACE(0x42)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  const std::string first = Short("HEAD~1");
  r = Decode({0x200, old, 0x41, 0x42});
  EXPECT_EQ(r.out, "fingerprint " + records::FingerprintText(old) + " (velomark-ids.json of commit " + first +
                       ")\nsrc/a.c:2: __TRACE(0x41)\nsrc/a.c:5: __TRACE(0x42)\n");
  EXPECT_EQ(r.err, "velomark: the capture's map " + records::FingerprintText(old) +
                       " is velomark-ids.json as of commit " + first + " (number f and g); decoding with it\n");
  EXPECT_EQ(r.status, 0);

  // A fingerprint that no version has: the map at hand decodes, and the status says it is not the
  // capture's unless the user vouches for it.
  for (const bool trusted : {false, true}) {
    r = Decode({0x200, 0x1234, 0x41}, trusted ? std::vector<std::string>{"--trust-map"} : std::vector<std::string>{});
    EXPECT_EQ(r.out, "fingerprint 0x00001234 (not velomark-ids.json's)\nsrc/a.c:6: __TRACE(0x41)\n");
    EXPECT_EQ(r.err, "velomark: warning: the capture's map 0x00001234 is not velomark-ids.json (" +
                         records::FingerprintText(now) +
                         "), nor any version of it in git; decoding with velomark-ids.json as it is\n");
    EXPECT_EQ(r.status, trusted ? 0 : 1);
  }

  // A firmware built at the swap, where the map did not change, once the map has moved on: the
  // commits that changed the map's files are versions too.
  Write("src/b.c", "__TRACE(0x43);\n");
  WriteMap(Unlined({{0x41, "src/a.c"}, {0x42, "src/a.c"}, {0x43, "src/b.c"}}));
  ASSERT_TRUE(Commit("number b"));
  r = Decode({0x200, now, 0x41});
  EXPECT_EQ(r.out, "fingerprint " + records::FingerprintText(now) + " (velomark-ids.json of commit " + Short("HEAD~1") +
                       ")\nsrc/a.c:6: __TRACE(0x41)\n");
  EXPECT_EQ(r.status, 0) << r.err;

  // A statement that its file no longer holds names its file alone.
  Write("src/a.c", "void f(void) {}\n");
  r = Decode({0x41}, {"--json"});
  EXPECT_EQ(r.out, "{\"capture\": \"" + File("capture.bin") +
                       "\", \"offset\": 0, \"kind\": \"__TRACE\", \"id\": 65, \"file\": \"src/a.c\", \"line\": null, "
                       "\"text\": \"__TRACE(0x41)\", \"value\": null, \"retired\": false, \"problem\": null}\n");
  EXPECT_EQ(Decode({0x41}).out, "src/a.c: __TRACE(0x41)\n");
}

// A release branch that was never merged back, and firmware of it that sends the fingerprint of
// either definition: its version is found in its ref, and its files are read from its commit.
TEST_F(DecodeHistory, AVersionOnAnUnmergedBranchDecodes) {
  WriteMap(Unlined({{0x41, "src/a.c"}}));
  Write("src/a.c", "__TRACE(0x41);\n");
  ASSERT_TRUE(Commit("number a"));
  ASSERT_TRUE(Git("checkout -q -b release"));
  // Names that git's trees hold as no file, or that leave the project, give no lines.
  std::vector<records::MapEntry> release =
      Unlined({{0x41, "src/a.c"}, {0x43, "src/fix.c"}, {0x44, "link.c"}, {0x45, "../outside.c"}});
  WriteMap(release);
  Write("src/fix.c", "\n__TRACE(0x43);\n");
  fs::create_symlink("src/fix.c", repo_ / "link.c");
  WriteFile(File("outside.c"), "__TRACE(0x45);\n");
  ASSERT_TRUE(Commit("a fix for the release"));
  const std::string commit = Short("release");
  ASSERT_TRUE(Git("checkout -q main"));
  ASSERT_FALSE(fs::exists(repo_ / "src/fix.c"));
  release[0].line = 1, release[1].line = 2;
  for (const std::uint32_t print : {records::MapFingerprint(release), records::EarlierFingerprint(release)}) {
    const auto r = Decode({0x200, print, 0x43, 0x44, 0x45});
    EXPECT_EQ(r.out, "fingerprint " + records::FingerprintText(print) + " (velomark-ids.json of commit " + commit +
                         ")\nsrc/fix.c:2: __TRACE(0x43)\nlink.c: __TRACE(0x44)\n../outside.c: __TRACE(0x45)\n");
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// A shallow clone holds too little history to find an old version: decode says so, and how to
// fetch more, rather than that git has no such version.
TEST_F(DecodeHistory, AShallowCloneSaysHowToFetchMore) {
  std::vector<records::MapEntry> first = Unlined({{0x41, "a.c"}});
  WriteMap(first);
  Write("a.c", "__TRACE(0x41);\n");
  ASSERT_TRUE(Commit("number a"));
  WriteMap(Unlined({{0x42, "a.c"}}));
  Write("a.c", "__TRACE(0x42);\n");
  ASSERT_TRUE(Commit("renumber a"));
  const fs::path clone = dir_.path() / "clone";
  ASSERT_TRUE(Shell("git clone -q --depth 1 'file://" + repo_.string() + "' '" + clone.string() + "' 2>/dev/null"));
  first[0].line = 1;
  const std::uint32_t old = records::MapFingerprint(first);
  auto r = Decode({0x200, old, 0x42}, {}, clone);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("), nor any version of it in the history that this shallow clone holds (git fetch "
                       "--deepen=N or git fetch --unshallow fetches more of it); decoding with velomark-ids.json "
                       "as it is\n"),
            std::string::npos)
      << r.err;
  ASSERT_TRUE(Shell("cd '" + clone.string() + "' && git fetch -q --unshallow 2>/dev/null"));
  r = Decode({0x200, old, 0x41}, {}, clone);
  EXPECT_EQ(r.out, "fingerprint " + records::FingerprintText(old) + " (velomark-ids.json of commit " + Short("HEAD~1") +
                       ")\na.c:1: __TRACE(0x41)\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace velomark::cli
