// The velomark command with each of its system calls on files failed in turn, three ways, by a
// preloaded shim: every file is always its old text or its new text whole, and a run that exits
// 0 has numbered everything exactly as a clean run does.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/exec_command.h"
#include "testing/temp_dir.h"

namespace velomark::cli {
namespace {

namespace fs = std::filesystem;
using velomark::testing::ReadFile;
using velomark::testing::WriteFile;

// The command lines tried, each over the same project. One scanning thread, so that the calls
// come in the same order in every run and the Nth is always the same one.
const std::vector<std::vector<std::string>> kArgumentSets = {
    {"-j", "1"},
    {"-j", "1", "--state", ".velomark-state"},
    {"--renumber"},
};

// Old texts; a.c has an older backup beside it, and its statement stands in its second block.
const std::map<std::string, std::string> kOld = {
    {"a.c", "int a;\n" + std::string(5000, ' ') + "void f(int x) { __TRACE(9); __LOG(9, x); }\n"},
    {"b.s", "\t__TRACE 9\n\tnop\n"},
    {"inc/c.h", "#define C(x) __LOG(9, x)\n"},
    {"d.c", "int d;\n"},
};
const std::string kOlderBackup = "older backup of a.c\n";

void MakeProject(const fs::path& root) {
  fs::remove_all(root);
  for (const auto& [name, text] : kOld) {
    fs::create_directories((root / name).parent_path());
    WriteFile((root / name).string(), text);
  }
  WriteFile((root / "a.c.bak").string(), kOlderBackup);
}

struct Outcome {
  int status = -1;  // -1: killed, or no exit of its own
  bool hung = false;
};

// Runs the command in `root` under the shim; kills it after 10 s.
Outcome Velomark(const fs::path& root, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || chdir(root.c_str()) != 0) _exit(127);
    setenv("LD_PRELOAD", VELOMARK_FAULT_SHIM, 1);
    velomark::testing::ExecCommand(VELOMARK_COMMAND, args, env);
  }
  Outcome run;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.hung = true;
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = ReadFile(path), line;
  for (char c : text) {
    if (c != '\n') {
      line += c;
    } else {
      lines.push_back(line);
      line.clear();
    }
  }
  return lines;
}

// Each file is its old text or its new text whole, or missing with its old text in its backup.
// A new text has the old one as its backup; an old one keeps the older backup or has itself as one.
// `backupReplaced`: a rename to the backup name was carried out and reported failed, so the older
// backup is gone from its name and the file has been put back. The command's own numbering keeps
// the older backup, which no run made, as a.c.bak.1; --renumber replaces it, as the IDE does.
void CheckFiles(const fs::path& root, const std::map<std::string, std::string>& numbered, bool succeeded,
                bool backupReplaced, bool keepsOlderBackup) {
  if (keepsOlderBackup) {
    const fs::path bak = root / "a.c.bak", kept = root / "a.c.bak.1";
    EXPECT_TRUE((fs::exists(bak) && ReadFile(bak.string()) == kOlderBackup) ||
                (fs::exists(kept) && ReadFile(kept.string()) == kOlderBackup))
        << "the older backup, which no run made, is lost";
  }
  for (const auto& [name, old] : kOld) {
    const fs::path file = root / name;
    const std::string backupPath = file.string() + ".bak";
    const std::string backup = fs::exists(backupPath) ? ReadFile(backupPath) : "(none)";
    const std::string before = name == "a.c" ? kOlderBackup : "(none)";
    if (!fs::exists(file)) {
      EXPECT_FALSE(succeeded) << name << " is gone after a run that succeeded";
      EXPECT_EQ(backup, old) << name << " is gone and its backup does not hold its old text";
      continue;
    }
    const std::string text = ReadFile(file.string());
    if (succeeded) {
      EXPECT_EQ(text, numbered.at(name)) << name;
    }
    if (text == old && old != numbered.at(name)) {
      EXPECT_TRUE(backup == before || backup == old || ((backupReplaced || keepsOlderBackup) && backup == "(none)"))
          << name << ": backup " << backup;
    } else {
      EXPECT_EQ(text, numbered.at(name)) << name << " holds neither its old nor its new text";
      if (old != numbered.at(name)) {
        EXPECT_EQ(backup, old) << name << ": backup";
      }
    }
  }
}

int TempCopies(const fs::path& root) {
  int copies = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename().string().rfind("mexp", 0) == 0) ++copies;
  return copies;
}

TEST(SyscallFaults, EveryFailingCallLeavesOldOrNewTextWhole) {
  velomark::testing::TempDir scratch;
  const fs::path root = scratch.path() / "proj";
  const std::string log = scratch.file("calls");
  int tried = 0;
  for (const std::vector<std::string>& args : kArgumentSets) {
    std::string line = "velomark";
    for (const std::string& arg : args) line += " " + arg;
    SCOPED_TRACE(line);

    // A clean run: the new texts, and the calls it makes.
    MakeProject(root);
    ASSERT_EQ(Velomark(root, args, {"VELOMARK_FAULT_LOG=" + log}).status, 0);
    std::map<std::string, std::string> numbered;
    for (const auto& [name, old] : kOld) numbered[name] = ReadFile((root / name).string());
    ASSERT_NE(numbered["a.c"], kOld.at("a.c"));
    const std::vector<std::string> calls = ReadLines(log);
    ASSERT_GT(calls.size(), 10u);

    for (const char* mode : {"error", "short", "done"}) {
      for (std::size_t n = 1; n <= calls.size(); ++n) {
        const std::string& call = calls[n - 1];
        // Only reads and writes have a short form.
        if (mode[0] == 's' && call != "read" && call != "write") continue;
        SCOPED_TRACE(std::string(mode) + " at call " + std::to_string(n) + " (" + call + ")");
        MakeProject(root);
        Outcome run = Velomark(root, args,
                               {"VELOMARK_FAULT_AT=" + std::to_string(n), std::string("VELOMARK_FAULT_MODE=") + mode});
        ++tried;
        EXPECT_FALSE(run.hung) << "the run did not end";
        EXPECT_NE(run.status, -1) << "the run did not exit by itself";
        CheckFiles(root, numbered, run.status == 0, mode[0] == 'd' && call == "rename", args[0] != "--renumber");
        // A temporary copy outlives its run only with the journal that names it, and the next
        // run removes both.
        if (!fs::exists(root / ".velomark-journal")) {
          EXPECT_EQ(TempCopies(root), 0) << "a temporary copy left with no journal to name it";
        }
        if (run.status != 0) {
          EXPECT_EQ(Velomark(root, args, {}).status, 0);
          EXPECT_EQ(TempCopies(root), 0);
          EXPECT_FALSE(fs::exists(root / ".velomark-journal"));
        }
        if (HasFailure()) return;
      }
    }
  }
  std::printf("%d injection points tried\n", tried);
}

// Healing whose put-back fails says so, exits 1 and keeps the journal, so that a later run can
// finish it; a put-back carried out but reported failed counts as done.
TEST(SyscallFaults, AFailedPutBackKeepsTheJournal) {
  velomark::testing::TempDir scratch;
  const fs::path root = scratch.path() / "proj";
  const std::string log = scratch.file("calls");
  std::size_t putBack = 0;  // the number of the put-back's rename among the calls
  for (const char* mode : {"log", "error", "done"}) {
    SCOPED_TRACE(mode);
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string source = (root / "a.c").string(), temp = (root / "mexp0001.tmp").string();
    WriteFile(source + ".bak", "int old;\n");
    WriteFile(temp, "int new");
    WriteFile((root / ".velomark-journal").string(), "velomark-journal 1\n" + std::to_string(source.size()) + ":" +
                                                         source + " " + std::to_string(temp.size()) + ":" + temp +
                                                         "\n");
    if (mode[0] == 'l') {
      ASSERT_EQ(Velomark(root, {"--no-map"}, {"VELOMARK_FAULT_LOG=" + log}).status, 0);
      const std::vector<std::string> calls = ReadLines(log);
      putBack = static_cast<std::size_t>(std::find(calls.begin(), calls.end(), "rename") - calls.begin()) + 1;
      ASSERT_LE(putBack, calls.size());
      continue;
    }
    const Outcome run =
        Velomark(root, {"--no-map"},
                 {"VELOMARK_FAULT_AT=" + std::to_string(putBack), std::string("VELOMARK_FAULT_MODE=") + mode});
    if (mode[0] == 'e') {
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(fs::exists(root / ".velomark-journal"));
      EXPECT_EQ(ReadFile(source + ".bak"), "int old;\n");
    } else {
      EXPECT_EQ(run.status, 0);
    }
    ASSERT_EQ(Velomark(root, {"--no-map"}, {}).status, 0);
    EXPECT_EQ(ReadFile(source), "int old;\n");
    EXPECT_FALSE(fs::exists(root / ".velomark-journal"));
    EXPECT_FALSE(fs::exists(temp));
  }
}

// A source that another program removes while a run goes (a checkout, say) stays removed: the next
// run puts back only what a run itself left as its backup. The removal comes before each call of
// the run in turn, and after a kill at each call. x.c's backup is an older run's, which the next
// run would otherwise bring back.
TEST(SyscallFaults, ASourceRemovedByAnotherWhileARunGoesStaysRemoved) {
  velomark::testing::TempDir scratch;
  const fs::path root = scratch.path() / "proj", x = root / "x.c";
  const std::string log = scratch.file("calls");
  const std::vector<std::string> args = {"-j", "1", "--no-map"};
  auto make = [&] {
    fs::remove_all(root);
    fs::create_directories(root);
    for (const char* name : {"x.c", "y.c"}) WriteFile((root / name).string(), "__TRACE(0);\n");
    ASSERT_EQ(Velomark(root, args, {}).status, 0);
    for (const char* name : {"x.c", "y.c"})
      WriteFile((root / name).string(), ReadFile((root / name).string()) + "__TRACE(0);\n");
  };
  make();
  ASSERT_EQ(Velomark(root, args, {"VELOMARK_FAULT_LOG=" + log}).status, 0);
  const std::size_t calls = ReadLines(log).size();
  ASSERT_GT(calls, 10u);
  int removedDuring = 0, removedAfter = 0;
  for (std::size_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls));
    const std::string at = "VELOMARK_FAULT_AT=" + std::to_string(n);
    make();
    const Outcome run = Velomark(root, args, {at, "VELOMARK_FAULT_MODE=remove", "VELOMARK_FAULT_REMOVE=" + x.string()});
    EXPECT_NE(run.status, -1);
    if (!fs::exists(x)) {
      ++removedDuring;
      EXPECT_EQ(Velomark(root, args, {}).status, 0);
      EXPECT_FALSE(fs::exists(x)) << "a source removed while the run went came back";
      EXPECT_FALSE(fs::exists(root / ".velomark-journal"));
    }

    make();
    EXPECT_EQ(Velomark(root, args, {at, "VELOMARK_FAULT_MODE=kill"}).status, -1);
    // Killed between its moves, the run left x.c only as its backup: that is put back. Otherwise
    // it is removed now, as a checkout would remove it.
    const bool present = fs::exists(x);
    if (present) {
      ++removedAfter;
      // Killed between the two names of its copy: the removal, like any other program's, comes
      // after the clock's tick in which the copy took the source's name.
      for (const auto& entry : fs::directory_iterator(root))
        if (fs::equivalent(entry.path(), x) && entry.path() != x)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      fs::remove(x);
    }
    EXPECT_EQ(Velomark(root, args, {}).status, 0);
    EXPECT_EQ(fs::exists(x), !present) << (present ? "a source removed after a kill came back"
                                                   : "a source the killed run left as its backup is not put back");
    EXPECT_FALSE(fs::exists(root / ".velomark-journal"));
    if (HasFailure()) return;
  }
  EXPECT_GT(removedDuring, 0);
  EXPECT_GT(removedAfter, 0);
}

// --restore with each of its calls failed in turn: both texts survive every fault, and the next
// run leaves each under a name of its own and no temporary copy behind.
TEST(SyscallFaults, ARestoreNeverLosesEitherText) {
  velomark::testing::TempDir scratch;
  const fs::path root = scratch.path() / "proj";
  const std::string log = scratch.file("calls");
  const std::vector<std::string> args = {"--restore", "--no-map", "-j", "1", "a.c"};
  auto make = [&] {
    fs::remove_all(root);
    fs::create_directories(root);
    WriteFile((root / "a.c").string(), "int numbered;\n");
    WriteFile((root / "a.c.bak").string(), "int old;\n");
  };
  make();
  ASSERT_EQ(Velomark(root, args, {"VELOMARK_FAULT_LOG=" + log}).status, 0);
  const std::vector<std::string> calls = ReadLines(log);
  ASSERT_GT(calls.size(), 3u);
  for (const char* mode : {"error", "done"}) {
    for (std::size_t n = 1; n <= calls.size(); ++n) {
      SCOPED_TRACE(std::string(mode) + " at call " + std::to_string(n) + " (" + calls[n - 1] + ")");
      make();
      const Outcome run =
          Velomark(root, args, {"VELOMARK_FAULT_AT=" + std::to_string(n), std::string("VELOMARK_FAULT_MODE=") + mode});
      EXPECT_FALSE(run.hung);
      std::multiset<std::string> texts;
      for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename().string().rfind(".velomark-", 0) != 0) texts.insert(ReadFile(entry.path().string()));
      EXPECT_EQ(texts, (std::multiset<std::string>{"int numbered;\n", "int old;\n"})) << "a text is lost";
      if (run.status == 0) {
        EXPECT_EQ(ReadFile((root / "a.c").string()), "int old;\n");
      }
      ASSERT_EQ(Velomark(root, {"--no-map", "-j", "1"}, {}).status, 0);
      std::multiset<std::string> names;
      for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename() != ".velomark-last-run") names.insert(entry.path().filename().string());
      EXPECT_EQ(names, (std::multiset<std::string>{"a.c", "a.c.bak"}));
      const std::string a = ReadFile((root / "a.c").string()), bak = ReadFile((root / "a.c.bak").string());
      EXPECT_TRUE((a == "int old;\n" && bak == "int numbered;\n") || (a == "int numbered;\n" && bak == "int old;\n"));
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace velomark::cli
