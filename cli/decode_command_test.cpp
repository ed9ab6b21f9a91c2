// velomark decode: the command's exit statuses, standard input as it arrives, and the map's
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

}  // namespace
}  // namespace velomark::cli
