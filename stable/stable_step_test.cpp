// The whole step over files on disk: what a run without edits, a run out of IDs and --check
// leave, and random projects that settle after one run.
#include "stable/stable_step.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testing/recorder.h"
#include "testing/temp_dir.h"

namespace velomark::stable {
namespace {

namespace fs = std::filesystem;
using velomark::testing::ReadFile;
using velomark::testing::Recorder;
using velomark::testing::TempDir;
using velomark::testing::WriteFile;

// A project of files in a scratch folder, each with its own last-write time.
class Tree {
 public:
  // Puts `text` on disk and lists the name for Run. The time is set after the write, which would
  // otherwise leave it at now. Writing a name again replaces the file without listing it twice, as
  // the names are a set.
  void Write(const std::string& name, const std::string& text, int secondsOld) {
    const std::string path = dir_.file(name);
    WriteFile(path, text);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsOld));
    names_.insert(name);
  }
  std::string Read(const std::string& name) const { return ReadFile(dir_.file(name)); }
  // Scans each file from disk again, so a second Run works on what the first one wrote. `said`
  // holds the last run's output alone, but `summary` keeps its former value when the IDs run out,
  // as the step then returns before setting it.
  bool Run(const Reservations& reserved = {}, bool dryRun = false) {
    std::vector<ScannedFile> files;
    said.clear();
    for (const std::string& name : names_)
      files.push_back(ScanFile({dir_.file(name), FileRole::kSource, std::nullopt, true}, name));
    Recorder recorder;
    bool ok = RunStableStep(files, reserved, dryRun, recorder, summary);
    said = recorder.said;
    return ok;
  }
  std::vector<std::string> Listing() const { return dir_.List(); }

  std::string said;
  StableSummary summary;

 private:
  TempDir dir_;
  std::set<std::string> names_;
};

TEST(StableStepTest, ARunWithoutEditsTouchesNothing) {
  Tree t;
  t.Write("a.c", "__TRACE(1); __LOG(1, x);\n", 10);
  t.Write("b.s", "\t__TRACE 9\n", 20);
  ASSERT_TRUE(t.Run());
  // What must stay is the state after the first run, which may itself give IDs.
  std::vector<std::string> listing = t.Listing();
  const std::string a = t.Read("a.c"), b = t.Read("b.s");
  ASSERT_TRUE(t.Run());
  EXPECT_EQ(t.Listing(), listing);
  EXPECT_EQ(t.Read("a.c"), a);
  EXPECT_EQ(t.Read("b.s"), b);
  EXPECT_EQ(t.summary.numberedFiles, 0);
  EXPECT_EQ(t.said.find("Found"), std::string::npos);
}

TEST(StableStepTest, RunningOutOfIdsChangesNoFile) {
  Tree t;
  std::string many;
  // Either file's 40 statements would fit in the 64 IDs, but not both: a.c takes 40 and b.c the
  // other 24, so the 25th statement of b.c is the first left over.
  for (int i = 0; i < 40; ++i) many += "__TRACE();\n";
  t.Write("a.c", many, 20);
  t.Write("b.c", many, 10);
  ASSERT_FALSE(t.Run());
  // Planning ends before the rewrite starts, so even a.c, whose statements all got an ID in the
  // plan, keeps its text.
  EXPECT_EQ(t.Read("a.c"), many);
  EXPECT_EQ(t.Read("b.c"), many);
  EXPECT_EQ(t.Listing(), (std::vector<std::string>{"a.c", "b.c"}));
  EXPECT_NE(t.said.find("Exceeded the maximum allowable number of __TRACE statements in "), std::string::npos);
  EXPECT_NE(t.said.find("b.c.  The number"), std::string::npos) << "names the file of the first statement left over";
  EXPECT_NE(t.said.find("80 __TRACE statements need an ID; there are 64 __TRACE IDs"), std::string::npos) << t.said;
  EXPECT_NE(t.said.find("held by files not scanned in this run.\nTo make room, delete statements that are no longer "
                        "needed, move some to __LOG, which has 128 IDs, or number each firmware that the sources "
                        "build as a project of its own.\n"),
            std::string::npos)
      << t.said;
}

// The advice names the other kind's pool; a __LOG that moves must send no value.
TEST(StableStepTest, RunningOutOfLogIdsSaysWhatMakesRoom) {
  Tree t;
  std::string many;
  // Two more than the 128 IDs there are.
  for (int i = 0; i < 130; ++i) many += "__LOG(0x80, v);\n";
  t.Write("a.c", many, 10);
  ASSERT_FALSE(t.Run());
  EXPECT_NE(t.said.find("\nTo make room, delete statements that are no longer needed, move some that send no value "
                        "to __TRACE, which has 64 IDs, or number"),
            std::string::npos)
      << t.said;
}

TEST(StableStepTest, CheckPlansWithoutWriting) {
  Tree t;
  t.Write("a.c", "\n__TRACE(0x40); __TRACE(0x40);\n", 10);
  ASSERT_TRUE(t.Run({}, /*dryRun=*/true));
  EXPECT_EQ(t.Read("a.c"), "\n__TRACE(0x40); __TRACE(0x40);\n");
  // Found at position 0, so the output starts with this line. The ID that would be given is left
  // open.
  EXPECT_EQ(t.said.rfind("a.c:2: __TRACE 0x40 is also held by a.c:2; this one would get 0x", 0), 0u) << t.said;
  // The summary comes from the plan, so it counts the file though nothing was written.
  EXPECT_EQ(t.summary.numberedFiles, 1);
}

// Random projects: after one run every ID is valid and unique per kind, a second run changes
// nothing, and every statement that held a valid, unique, unreserved ID still holds it.
TEST(StableStepTest, RandomProjectsSettleAfterOneRun) {
  // A fixed seed, with plain remainders for the draws, gives the same projects on every platform,
  // so a failing round can be repeated.
  std::mt19937 random(20261223);
  // Some are one value spelled in several ways, such as 0x41 and 65, or 0x40 and 64u in C, so
  // duplicates come up often.
  const char* kArguments[] = {"0x40", "0x41", "65", "0x7f", "0", "5", "0x80", "ID", "", "64u", "0x3f", "077"};
  for (int round = 0; round < 30; ++round) {
    Tree t;
    Reservations reserved;
    // Draws may coincide, so one to four IDs are reserved and at least 60 stay free. At most five
    // files of five statements need 25, so no round can run out.
    for (int i = 0; i < 4; ++i) reserved.trace[0x40 + random() % 64] = "elsewhere";
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> arguments;
    for (int f = 0; f < 1 + static_cast<int>(random() % 5); ++f) {
      std::string name = "f" + std::to_string(f) + ".c", text;
      arguments.emplace_back();
      for (int s = 0; s < static_cast<int>(random() % 6); ++s) {
        std::string argument = kArguments[random() % std::size(kArguments)];
        arguments.back().push_back(argument);
        text += "x = 1;\n__TRACE(" + argument + ");\n";
      }
      t.Write(name, text, static_cast<int>(random() % 4) * 10 + 10);
      names.push_back(name);
    }
    ASSERT_TRUE(t.Run(reserved));
    std::set<std::string> seen;
    for (std::size_t f = 0; f < names.size(); ++f) {
      std::vector<HeldStatement> held = FindHeldStatements(t.Read(names[f]), false);
      // The rewrite may change arguments but must neither lose nor add a statement.
      ASSERT_EQ(held.size(), arguments[f].size());
      for (const HeldStatement& s : held) {
        // Must end the test here, as the next line uses the ID as an index.
        ASSERT_NE(s.heldId, kNoId) << s.text;
        EXPECT_TRUE(reserved.trace[s.heldId].empty()) << s.text;
        // One set serves all files of the round, as an ID must be unique across the project. It
        // needs no kind, as only __TRACE is written.
        EXPECT_TRUE(seen.insert(std::to_string(s.heldId)).second) << "given twice: " << s.text;
      }
    }
    std::vector<std::string> before;
    for (const std::string& name : names) before.push_back(t.Read(name));
    // With the same reservations as before, since a newly reserved ID could make a statement move.
    ASSERT_TRUE(t.Run(reserved));
    EXPECT_EQ(t.summary.numberedFiles, 0) << "round " << round;
    for (std::size_t f = 0; f < names.size(); ++f) EXPECT_EQ(t.Read(names[f]), before[f]);
  }
}

}  // namespace
}  // namespace velomark::stable
