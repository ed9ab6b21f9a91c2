// The journal of a killed run, healed by the next, and the record of the last run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_test.h"

namespace velomark::cli {
namespace {

TEST(VelomarkJournal, AKilledRunIsHealedByTheNextAndOnlyWhatItNames) {
  Project p;
  p.Write("a.c.bak", "__TRACE(0);\n");  // a.c was between its two moves
  p.Write("mexp1234.tmp", "__TRACE(0x40);\n");
  p.Write("deleted.c.bak", "__TRACE(0);\n");  // the user's own deletion: no journal names it
  p.Write(".velomark-journal", "velomark-journal 1\n" + JournalField((p / "a.c").string()) + " " +
                                   JournalField((p / "mexp1234.tmp").string()) + "\n12:cut short");
  const auto before = Snapshot(p.root());
  Result check = Velomark(p.root(), {"--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("An interrupted run left"), std::string::npos) << check.out;
  EXPECT_EQ(Snapshot(p.root()), before) << "--check healed";

  Result r = Velomark(p.root(), {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Put back " + (p / "a.c").string() + " from " + (p / "a.c").string() + ".bak"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Healed 2 files of an interrupted run."), std::string::npos) << r.out;
  EXPECT_TRUE(MatchesIds(p.Read("a.c"), "__TRACE(@T);\n"));
  EXPECT_FALSE(fs::exists(p / "mexp1234.tmp"));
  EXPECT_FALSE(fs::exists(p / "deleted.c"));
  EXPECT_FALSE(fs::exists(p / ".velomark-journal"));
}

// The command under strace, with EIO (or another result) injected into the calls on one path, or
// on any path.
Result Traced(const Project& p, const fs::path& path, const std::vector<std::string>& injections,
              const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-f", "-qq", "-o", "/dev/null"};
  if (!path.empty()) all.insert(all.end(), {"-P", path.string()});
  for (const std::string& injection : injections) all.insert(all.end(), {"-e", "inject=" + injection});
  all.push_back(VELOMARK_COMMAND);
  all.insert(all.end(), args.begin(), args.end());
  // The leak checker cannot work under a tracer.
  return RunIn("/usr/bin/strace", p.root(), all, {"ASAN_OPTIONS=detect_leaks=0"});
}

bool CanTrace() { return Shell("strace -qq -o /dev/null true >/dev/null 2>&1"); }

// A journal that no run wrote whole is refused with one line and left as it is, for --check as
// for a run: nothing it names is acted on, though an entry after the damage names a source left
// only as its backup.
TEST(VelomarkJournal, ADamagedJournalIsRefusedAndLeft) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  p.Write("src/m.c.bak", "int m;\n");
  p.Write("src/mexp0001.tmp", "int m2;\n");
  const std::string m =
      JournalField((p / "src/m.c").string()) + " " + JournalField((p / "src/mexp0001.tmp").string()) + " 7 0 0\n";
  struct Case {
    std::string name, text, message;
  };
  const std::string damaged = "is damaged at byte 19";
  std::vector<Case> cases = {
      {"an entry that is no entry", "velomark-journal 2\nx y\n" + m, damaged},
      {"a length of 20 digits", "velomark-journal 2\n99999999999999999999:" + m, damaged},
      {"a length no name has", "velomark-journal 2\n2000000000:" + m, damaged},
      {"a note of a source no entry names", "velomark-journal 2\nL " + JournalField((p / "b.c").string()) + "\n",
       damaged},
      {"a source's stat cut by a line end", "velomark-journal 2\n" + m.substr(0, m.size() - 4) + "\n" + m, damaged},
      {"another version", "velomark-journal 9\n" + m, "is not a journal that this version of velomark writes"},
  };
  for (const std::string length : {"18446744073709551615", "100000000000"})
    cases.push_back({"a length of " + length, "velomark-journal 1\n" + length + ":" + (p / "a.c").string(), damaged});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.Write(".velomark-journal", c.text);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--check"}, std::vector<std::string>{}}) {
      const Result r = Velomark(p.root(), args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("the journal " + (p / ".velomark-journal").string() + " " + c.message), std::string::npos)
          << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(p.Read(".velomark-journal"), c.text);
    EXPECT_FALSE(fs::exists(p / "src/m.c"));
    EXPECT_EQ(p.Read("src/m.c.bak"), "int m;\n");
    EXPECT_TRUE(fs::exists(p / "src/mexp0001.tmp"));
    EXPECT_EQ(p.Read("a.c"), "__TRACE(0);\n");
  }
}

// A journal that cannot be removed once its run is over, or once it is healed, fails the run: the
// next --check would find it.
TEST(VelomarkJournal, AJournalThatCannotBeRemovedFailsTheRun) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  const fs::path journal = p / ".velomark-journal";
  const Result run = Traced(p, journal, {"unlink,unlinkat:error=EIO"}, {"--no-map"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("cannot remove the journal " + journal.string()), std::string::npos) << run.err;
  EXPECT_TRUE(MatchesIds(p.Read("a.c"), "__TRACE(@T);\n"));

  const Result heal = Traced(p, journal, {"unlink,unlinkat:error=EIO"}, {"--no-map"});
  EXPECT_EQ(heal.status, 1) << heal.err;
  EXPECT_NE(heal.err.find("cannot remove the journal " + journal.string() + " after healing"), std::string::npos)
      << heal.err;
  const Result after = Velomark(p.root(), {"--no-map"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(Velomark(p.root(), {"--no-map", "--check"}).status, 0);
}

// A run whose copy cannot take the source's place, and whose source cannot be put back either,
// notes that it left the source as its backup: the next run puts it back, though the copy is gone.
TEST(VelomarkJournal, ASourceTheRunLeftAsItsBackupIsPutBack) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  // Every move after the first, a.c to its backup, fails.
  const Result run = Traced(p, {}, {"link:error=EIO", "rename:error=EIO:when=2+"}, {"--no-map"});
  EXPECT_EQ(run.status, 1) << run.err;
  ASSERT_FALSE(fs::exists(p / "a.c")) << run.err;
  EXPECT_EQ(p.Read("a.c.bak"), "__TRACE(0);\n");
  EXPECT_NE(p.Read(".velomark-journal").find("\nL "), std::string::npos);
  const Result next = Velomark(p.root(), {"--no-map"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.out.find("Put back " + (p / "a.c").string()), std::string::npos) << next.out;
  EXPECT_TRUE(MatchesIds(p.Read("a.c"), "__TRACE(@T);\n"));
  EXPECT_FALSE(fs::exists(p / ".velomark-journal"));
}

// A record of the last run that cannot be read is one warning: the backups beside it are taken
// for velomark's, not kept as the user's, and --restore asks for the files by name.
TEST(VelomarkJournal, AnUnreadableRecordOfTheLastRunIsOneWarning) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  for (const std::string fault : {"read:error=EIO", "read:retval=0", "openat:error=EIO"}) {
    SCOPED_TRACE(fault);
    Project p;
    p.Write("y.c", "__TRACE(0);\n");
    ASSERT_EQ(Velomark(p.root(), {"--no-map"}).status, 0);
    const std::string numbered = p.Read("y.c");
    p.Write("y.c", numbered + "__TRACE(0);\n");
    const fs::path record = p / ".velomark-last-run";
    const Result r = Traced(p, record, {fault}, {"--no-map"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "velomark: warning: " + record.string() + " cannot be " + (fault[0] == 'o' ? "opened" : "read") +
                         "; every backup is taken for one that velomark made\n");
    EXPECT_EQ(p.Read("y.c.bak"), numbered + "__TRACE(0);\n");
    EXPECT_FALSE(fs::exists(p / "y.c.bak.1"));
    const Result restore = Traced(p, record, {fault}, {"--restore", "--no-map"});
    EXPECT_EQ(restore.status, 1);
    EXPECT_NE(restore.err.find(record.string() + " cannot be"), std::string::npos) << restore.err;
  }
}

}  // namespace
}  // namespace velomark::cli
