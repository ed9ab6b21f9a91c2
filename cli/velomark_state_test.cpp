// The state file: it never changes a result, a damaged one is ignored whole, and the temporaries
// of the command's own files do not outlive the next run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli/cli_test.h"

namespace velomark::cli {
namespace {

TEST(VelomarkState, NeverChangesAResult) {
  std::mt19937 random(4242);
  Project with, without;
  const char* kArguments[] = {"0", "0x40", "0x41", "0x7f", "", "ID", "3", "0x45"};
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  std::map<std::string, std::string> texts;
  for (int step = 0; step < 40; ++step) {
    // One random edit, made the same way in both projects, with the same times.
    std::string name = "src/f" + std::to_string(random() % 6) + (random() % 3 ? ".c" : ".s");
    bool assembly = name.back() == 's';
    std::string& text = texts[name];
    if (fs::exists(with / name)) text = with.Read(name);
    switch (random() % 4) {
      case 0: text.clear(); break;
      default: {
        std::string argument = kArguments[random() % std::size(kArguments)];
        text += assembly ? "\t__TRACE " + (argument.empty() ? "0" : argument) + "\n" : "__TRACE(" + argument + ");\n";
      }
    }
    for (Project* p : {&with, &without}) {
      p->Write(name, text);
      fs::last_write_time(*p / name, base + std::chrono::seconds(step));
    }
    Result a = Velomark(with.root(), {"--state", "state/.velomark-state"});
    Result b = Velomark(without.root(), {});
    ASSERT_EQ(a.status, b.status) << "step " << step << ": " << a.out << a.err;
    ASSERT_EQ(Texts(with.root()), Texts(without.root())) << "step " << step;
  }
  // A state that lies: a file changed with its size and modification time put back.
  const fs::path lied = with / "src/f0.c";
  with.Write("src/f0.c", "__TRACE(0x50);\n");
  ASSERT_EQ(Velomark(with.root(), {"--state", "state/.velomark-state"}).status, 0);
  const auto time = fs::last_write_time(lied);
  with.Write("src/f0.c", "__TRACE(0x51);\n");
  fs::last_write_time(lied, time);
  ASSERT_EQ(Velomark(with.root(), {"--state", "state/.velomark-state"}).status, 0);
  EXPECT_NE(with.Read("velomark-ids.json").find("__TRACE(0x51)"), std::string::npos) << "the state was trusted";
}

TEST(VelomarkState, ADamagedStateIsIgnoredWhole) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  ASSERT_EQ(Velomark(p.root(), {"--state", "st"}).status, 0);
  const std::string good = p.Read("st");
  for (const std::string& bad : {good.substr(0, good.size() / 2), good + "x", std::string("garbage\n"),
                                 good.substr(0, 20) + "9" + good.substr(21)}) {
    p.Write("st", bad);
    p.Write("a.c", "__TRACE(0x40); __TRACE(0x40);\n");
    Result r = Velomark(p.root(), {"--state", "st"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("the state file"), std::string::npos) << r.err;
    EXPECT_TRUE(MatchesIds(p.Read("a.c"), "__TRACE(0x40); __TRACE(@T);\n")) << p.Read("a.c");
  }
  // A failing run writes no state.
  const std::string before = p.Read("st");
  p.Write("b.c", "__LOG(1);\n");
  EXPECT_EQ(Velomark(p.root(), {"--state", "st"}).status, 1);
  EXPECT_EQ(p.Read("st"), before);
}

// After an edit the state stays as it was and the edited file's record is added beside it; the
// record added last is the one that counts, a damaged addition makes the whole state untrusted,
// and additions to a state written whole since are passed over.
TEST(VelomarkState, AnEditAddsARecordBesideTheState) {
  Project p;
  for (const char* name : {"a.c", "b.c", "c.c"}) p.Write(name, std::string("__TRACE(0); /* ") + name + " */\n");
  ASSERT_EQ(Velomark(p.root(), {"--state", "st"}).status, 0);
  ASSERT_EQ(Velomark(p.root(), {"--state", "st"}).status, 0);
  const std::string before = p.Read("st");
  EXPECT_FALSE(fs::exists(p / "st.added"));
  p.Write("b.c", p.Read("b.c") + "__LOG(, x);\n");
  ASSERT_EQ(Velomark(p.root(), {"--state", "st"}).status, 0);
  EXPECT_EQ(p.Read("st"), before) << "the state was written anew";
  EXPECT_TRUE(fs::exists(p / "st.added"));
  EXPECT_TRUE(MatchesIds(p.Read("b.c"), "__TRACE(@T); /* b.c */\n__LOG(@L, x);\n")) << p.Read("b.c");
  Result quiet = Velomark(p.root(), {"--state", "st"});
  EXPECT_EQ(quiet.err, "");
  EXPECT_NE(quiet.out.find("Numbered 0 statements in 0 files; 4 statements unchanged."), std::string::npos)
      << quiet.out;
  const std::string added = p.Read("st.added");
  std::string damaged = added;
  damaged[damaged.size() - 30] ^= 1;
  p.Write("st.added", damaged);
  Result r = Velomark(p.root(), {"--state", "st"});
  EXPECT_NE(r.err.find("the state file"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("4 statements unchanged."), std::string::npos) << r.out;
  // That run wrote the state whole; the additions of the earlier state no longer belong to it.
  EXPECT_FALSE(fs::exists(p / "st.added"));
  p.Write("st.added", added);
  Result stale = Velomark(p.root(), {"--state", "st"});
  EXPECT_EQ(stale.err, "");
  EXPECT_NE(stale.out.find("4 statements unchanged."), std::string::npos) << stale.out;
}

// A state whose added records or whole text cannot be moved into place fails the run, and the
// state on disk stays the one that was there, which the next run trusts or not on its own.
TEST(VelomarkState, AStateThatCannotBeWrittenFailsTheRun) {
  if (!Shell("strace -qq -o /dev/null true >/dev/null 2>&1")) GTEST_SKIP() << "strace cannot trace here";
  for (const std::string temp : {"st.added.tmp", "st.tmp"}) {
    SCOPED_TRACE(temp);
    Project p;
    for (const char* name : {"a.c", "b.c"}) p.Write(name, "__TRACE(0);\n");
    ASSERT_EQ(Velomark(p.root(), {"--state", "st"}).status, 0);
    // An edit adds records; a file more makes the state be written whole.
    p.Write("a.c", p.Read("a.c") + "__TRACE(0);\n");
    if (temp == "st.tmp") p.Write("c.c", "int c;\n");
    const std::string state = p.Read("st");
    const Result r = RunIn("/usr/bin/strace", p.root(),
                           {"-f", "-qq", "-o", "/dev/null", "-P", (p / temp).string(), "-e", "inject=rename:error=EIO",
                            VELOMARK_COMMAND, "--state", "st"},
                           {"ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write the state file"), std::string::npos) << r.err;
    EXPECT_EQ(p.Read("st"), state);
    EXPECT_FALSE(fs::exists(p / temp));
    const Result next = Velomark(p.root(), {"--state", "st"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err, "");
    EXPECT_NE(next.out.find("Numbered 0 statements in 0 files; 3 statements unchanged."), std::string::npos)
        << next.out;
  }
}

// What a killed run left at the temporary names of the command's own files goes with the next run,
// though it has nothing to write; only a regular file goes, never a link or a folder there.
TEST(VelomarkState, TheTemporariesOfAKilledRunGoWithTheNext) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  p.Write("build/compile_commands.json", "[]");
  ASSERT_EQ(Velomark(p.root(), {"-p", "build"}).status, 0);
  const std::vector<std::string> temporaries = {"velomark-ids.json.tmp", ".velomark-last-run.tmp",
                                                "build/.velomark-state.tmp", "build/.velomark-state.added.tmp"};
  for (const std::string& name : temporaries) p.Write(name, "left by a killed run\n");
  const auto before = Snapshot(p.root());
  EXPECT_EQ(Velomark(p.root(), {"-p", "build", "--check"}).status, 0);
  EXPECT_EQ(Snapshot(p.root()), before) << "--check wrote";
  const Result r = Velomark(p.root(), {"-p", "build"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const std::string& name : temporaries) EXPECT_FALSE(fs::exists(p / name)) << name;

  p.Write("../victim.txt", "victim\n");
  fs::create_symlink(p.scratch() / "victim.txt", p / "velomark-ids.json.tmp");
  fs::create_directory(p / ".velomark-last-run.tmp");
  EXPECT_EQ(Velomark(p.root(), {"-p", "build"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(p / "velomark-ids.json.tmp"));
  EXPECT_TRUE(fs::is_directory(p / ".velomark-last-run.tmp"));
  EXPECT_EQ(ReadFile((p.scratch() / "victim.txt").string()), "victim\n");
}

}  // namespace
}  // namespace velomark::cli
