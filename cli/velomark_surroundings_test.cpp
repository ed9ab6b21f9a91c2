// The command in a hostile process: closed descriptors, a full output, signals, files cut short,
// disks that fail and paths at the system's limit.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_test.h"
#include "testing/object_builder.h"

namespace velomark::cli {
namespace {

TEST(VelomarkSurroundings, ClosedStandardDescriptorsAndAFullOutput) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  pid_t pid = fork();
  if (pid == 0) {
    close(0);
    close(1);
    if (chdir(p.root().c_str()) != 0) _exit(127);
    execl(VELOMARK_COMMAND, VELOMARK_COMMAND, "a.c", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(MatchesIds(p.Read("a.c"), "__TRACE(@T);\n")) << "the messages went into the source";

  p.Write("b.c", "__TRACE(0);\n");
  pid = fork();
  if (pid == 0) {
    int devFull = open("/dev/full", O_WRONLY);
    if (devFull < 0 || dup2(devFull, 1) < 0 || chdir(p.root().c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execl(VELOMARK_COMMAND, VELOMARK_COMMAND, "b.c", static_cast<char*>(nullptr));
    _exit(127);
  }
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "lost messages passed for success";
}

// SIGTERM or SIGINT in the middle of a run: the file being replaced is finished, the rest untouched.
TEST(VelomarkSurroundings, AStopSignalEndsTheRunBetweenFiles) {
  for (int signal : {SIGTERM, SIGINT}) {
    Project p;
    const std::string big(1 << 20, 'x');
    for (int i = 0; i < 60; ++i) p.Write("f" + std::to_string(100 + i) + ".c", "__LOG(200, x);\n/*" + big + "*/\n");
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      if (null < 0 || dup2(null, 1) < 0 || chdir(p.root().c_str()) != 0) _exit(127);
      execl(VELOMARK_COMMAND, VELOMARK_COMMAND, "--renumber", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Signalled once the first file is backed up, so that most files are still to come however
    // slowly either process is scheduled.
    auto anyBackup = [&] {
      for (const auto& entry : fs::directory_iterator(p.root()))
        if (entry.path().extension() == ".bak") return true;
      return false;
    };
    for (int wait = 0; wait < 20000 && !anyBackup(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal itself";
    EXPECT_TRUE(WEXITSTATUS(status) == 128 + signal || WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    int numbered = 0;
    for (int i = 0; i < 60; ++i) {
      std::string text = p.Read("f" + std::to_string(100 + i) + ".c");
      std::string head = text.substr(0, text.find('\n'));
      EXPECT_TRUE(head == "__LOG(200, x);" || head.rfind("__LOG(0", 0) == 0) << head;
      EXPECT_EQ(text.size() - head.size(), big.size() + 6);
      numbered += head != "__LOG(200, x);";
    }
    for (const auto& entry : fs::directory_iterator(p.root()))
      EXPECT_NE(entry.path().filename().string().rfind("mexp", 0), 0u) << entry.path();
    // A signal that lands after the last file still ends the run with its status, every file done:
    // on a loaded machine the run may get that far first, so how many were numbered proves nothing.
    if (WEXITSTATUS(status) == 0) {
      EXPECT_EQ(numbered, 60);
    }
  }
}

// A big source cut short by another program while a run scans it in parts on several threads:
// the run either numbers one of the two texts whole, or fails (status 1, or SIGBUS at a read past
// the new end of the mapped file) before it has written anything, and a next run then goes on from
// the cut text. Under a sanitizer (with its SIGBUS handling left to the system) no report either.
TEST(VelomarkSurroundings, ASourceCutShortWhileScannedIsNeverNumberedWrongly) {
  std::string text = "__TRACE(0x41);\n";
  while (text.size() < (24u << 20)) text += "int x; /* a comment */ // and a line comment\n";
  const std::size_t cut = text.find('\n', 5u << 20) + 1;  // in the second of four parts
  const std::size_t last = text.size();
  text += "__TRACE(0);\n";
  const std::string cutText = text.substr(0, cut);
  std::map<std::string, int> outcomes;
  for (int round = 0; round < 4; ++round) {
    Project p;
    const fs::path big = p.Write("big.c", text);
    // The file the run opened, wherever a rewrite has moved it by then.
    const int fd = open(big.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    TempDir capture;
    const std::string err = capture.file("err");
    const pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (null < 0 || e < 0 || dup2(null, 1) < 0 || dup2(e, 2) < 0 || chdir(p.root().c_str()) != 0) _exit(127);
      execl(VELOMARK_COMMAND, VELOMARK_COMMAND, "-j", "4", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Cut once the file is mapped (in the first round at once), or once the run has ended.
    const std::string maps = "/proc/" + std::to_string(pid) + "/maps";
    int status = 0;
    while (round > 0 && waitpid(pid, &status, WNOHANG) == 0 && ReadFile(maps).find(big.string()) == std::string::npos) {
    }
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(cut)), 0);
    close(fd);
    if (waitpid(pid, &status, WNOHANG) == 0) waitpid(pid, &status, 0);
    const std::string said = ReadFile(err);
    EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
    const std::string now = p.Read("big.c");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      // The whole text numbered, or the cut text, which needs nothing.
      if (now.size() != cutText.size()) {
        ASSERT_EQ(now.size(), text.size() + 3);  // "0" became "0x" and two digits
        EXPECT_EQ(now.compare(0, last, text, 0, last), 0);
        EXPECT_NE(now.substr(last), "__TRACE(0x41);\n");
        EXPECT_TRUE(MatchesIds(now.substr(last), "__TRACE(@T);\n")) << now.substr(last);
        outcomes["numbered whole"]++;
      } else {
        EXPECT_TRUE(now == cutText);
        outcomes["cut before the scan"]++;
      }
      continue;
    }
    const bool bus = WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS;
    ASSERT_TRUE(bus || (WIFEXITED(status) && WEXITSTATUS(status) == 1)) << status << " " << said;
    outcomes[bus ? "SIGBUS" : "status 1"]++;
    EXPECT_TRUE(now == cutText) << "the cut file was written";
    for (const auto& entry : fs::directory_iterator(p.root()))
      EXPECT_EQ(entry.path().filename(), "big.c") << "left behind: " << entry.path();
    const Result again = Velomark(p.root(), {"-j", "4"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(p.Read("big.c") == cutText);
  }
  for (const auto& [outcome, count] : outcomes) std::printf("%s: %d\n", outcome.c_str(), count);
}

// A disk that fails is not a file that is missing or damaged: an object that exists but cannot
// be read, or a folder whose listing fails, ends the run before it writes anything. The faults
// are injected into the real system calls on that one path, from outside the process.
TEST(VelomarkSurroundings, AnObjectOrAFolderThatTheDiskFailsToGiveEndsTheRun) {
  if (!Shell("strace -qq -o /dev/null true >/dev/null 2>&1")) GTEST_SKIP() << "strace cannot trace here";
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  p.Write("src/b.c", "__TRACE(0);\n");
  // The object of a source left out of the run is one the run reads.
  p.Write("gone.c", "int gone;\n");
  p.Write("build/gone.o", "no object\n");
  p.Write("build/compile_commands.json",
          "[{\"directory\": \"" + p.root().string() +
              "\", \"file\": \"gone.c\", \"output\": \"build/gone.o\", \"command\": \"cc\"}]");
  p.Write("src/held.c", "__TRACE(0x41);\n");
  p.Write("src/c.c", "__TRACE(0x41);\n");
  const std::vector<std::string> run = {"-f", "-qq", "-o", "/dev/null", "-P"};
  const std::vector<std::string> excluding = {"-p", "build", "--exclude", "gone.c"};
  // A partial run reads the files outside its paths for their IDs: src/c.c would keep a copy of
  // the ID that src/held.c holds.
  const std::vector<std::string> partial = {"--no-state", "src/c.c"};
  struct Case {
    std::string path, call, message;
    std::vector<std::string> velomark;
  };
  const std::string unknown = "build/gone.o cannot be read; its IDs are not known";
  // fstat too: a sanitizer's runtime asks with it where the C library would use newfstatat.
  const std::string stat = "fstat,statx,newfstatat,stat,lstat";
  for (const Case& c :
       {Case{"build/gone.o", "read", unknown, excluding}, Case{"build/gone.o", "openat," + stat, unknown, excluding},
        Case{"gone.c", stat, "gone.c cannot be read; its IDs are not known", excluding},
        Case{"src", "getdents64", "cannot read the folder " + (p / "src").string(), excluding},
        Case{"src/held.c", "read", "src/held.c could not be opened for scanning", partial}}) {
    SCOPED_TRACE(c.path + " " + c.call);
    p.Write("a.c", "__TRACE(0);\n");
    std::vector<std::string> args = run;
    for (const std::string& arg :
         std::vector<std::string>{c.path, "-e", "inject=" + c.call + ":error=EIO", VELOMARK_COMMAND})
      args.push_back(arg);
    args.insert(args.end(), c.velomark.begin(), c.velomark.end());
    const Result r = RunIn("/usr/bin/strace", p.root(), args, {});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_EQ(p.Read("a.c"), "__TRACE(0);\n");
    EXPECT_EQ(p.Read("src/c.c"), "__TRACE(0x41);\n");
    EXPECT_FALSE(fs::exists(p / "velomark-ids.json"));
  }
  const Result clean = Velomark(p.root(), {"-p", "build", "--exclude", "gone.c"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.err, "velomark: warning: build/gone.o is not an ELF or COFF object; its IDs are not reserved\n");
}

// A run over folders reads the whole project in one search: a folder closed to the user outside
// them costs only the IDs its files hold, one inside them ends the run, and several folders give
// the files, map and messages of one.
TEST(VelomarkSurroundings, ARunOverFoldersTellsTheirUnreadableFoldersFromTheRest) {
  if (!Shell("strace -qq -o /dev/null true >/dev/null 2>&1")) GTEST_SKIP() << "strace cannot trace here";
  auto make = [](Project& p) {
    p.Write("src/a.c", "__TRACE(0x40);\n__TRACE(0);\n");
    p.Write("src/deep/b.c", "__TRACE(0);\n");
    p.Write("include/c.h", "__LOG(0, x);\n");
    p.Write("other/d.c", "__TRACE(0x41);\n");
  };
  struct Case {
    std::string closed;
    int status;
    std::string message;
  };
  for (const Case& c :
       {Case{"other", 0, "warning: cannot read the folder "}, Case{"src/deep", 1, "cannot read the folder "}}) {
    SCOPED_TRACE(c.closed);
    Project p;
    make(p);
    std::vector<std::string> args = {"-f",
                                     "-qq",
                                     "-o",
                                     "/dev/null",
                                     "-P",
                                     (p / c.closed).string(),
                                     "-e",
                                     "inject=openat:error=EACCES",
                                     VELOMARK_COMMAND,
                                     "--no-map",
                                     "src",
                                     "include"};
    // The leak checker cannot work under a tracer, and would fail a run that succeeds.
    const Result r = RunIn("/usr/bin/strace", p.root(), args, {"ASAN_OPTIONS=handle_sigbus=0:detect_leaks=0"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message + (p / c.closed).string()), std::string::npos) << r.err;
    EXPECT_EQ(p.Read("other/d.c"), "__TRACE(0x41);\n");
    if (c.status != 0) {
      EXPECT_EQ(p.Read("src/a.c"), "__TRACE(0x40);\n__TRACE(0);\n");
    }
  }
  Project one, two;
  make(one);
  make(two);
  const Result a = Velomark(one.root(), {"src", "include"});
  const Result b = Velomark(two.root(), {"include", "src/deep", "src", "."});
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.err, b.err);
  EXPECT_EQ(Texts(one.root()), Texts(two.root()));
  EXPECT_EQ(one.Read("other/d.c"), "__TRACE(0x41);\n");
}

// Paths near the system's limit are read like any other; only a file to rewrite needs room for
// its backup's name.
TEST(VelomarkSurroundings, FilesAtTheLongestPathsAreReadAndOnlyARewriteNeedsRoomForItsBackup) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  for (std::size_t length : {4093u, 4095u}) {
    SCOPED_TRACE(length);
    // Folders of 200 bytes, then one that brings the header's absolute path to `length` bytes.
    std::string relative;
    const std::size_t base = p.root().string().size() + 1;
    while (base + relative.size() + 201 + 10 < length) relative += std::string(200, 'd') + "/";
    relative += std::string(length - base - relative.size() - 2, 'h') + ".h";
    ASSERT_EQ((p / relative).string().size(), length);
    std::error_code ec;
    fs::create_directories((p / relative).parent_path());
    velomark::testing::WriteFile((p / relative).string(), "int deep;\n");
    // The IDE's numbering reads it as the command's own does.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--renumber"}}) {
      const Result r = Velomark(p.root(), args);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    fs::remove_all(p / relative.substr(0, 200));
  }
  EXPECT_TRUE(MatchesIds(p.Read("a.c"), "__TRACE(@T);\n"));
}

// The objects of sources left out of the run are read as whole files, one read call each, with no
// stat or seek of their own; what they hold is reserved all the same.
TEST(VelomarkSurroundings, EachObjectOfASourceLeftOutIsReadInOneCall) {
  if (!Shell("strace -qq -o /dev/null true >/dev/null 2>&1")) GTEST_SKIP() << "strace cannot trace here";
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  std::string database = "[";
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i);
    p.Write("other/o" + n + ".c", "int o;\n");
    p.Write("build/o" + n + ".o",
            velomark::testing::ElfBuilder().Symbol("__TRACE_" + std::to_string(0x40 + i)).Build());
    database += "{\"directory\": \"" + p.root().string() + "\", \"file\": \"other/o" + n +
                ".c\", \"output\": \"build/o" + n + ".o\", \"command\": \"cc\"},";
  }
  p.Write("build/compile_commands.json", database.substr(0, database.size() - 1) + "]");
  const fs::path trace = p / "trace.txt";
  const Result r = RunIn("/usr/bin/strace", p.root(),
                         {"-f", "-qq", "-y", "-o", trace.string(), "-e", "trace=%file,%desc", VELOMARK_COMMAND, "-p",
                          "build", "--exclude", "other/*", "a.c"},
                         {"ASAN_OPTIONS=detect_leaks=0"});  // the leak checker cannot work under a tracer
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(MatchesIds(p.Read("a.c"), "__TRACE(@T);\n"));
  EXPECT_GE(std::stoi(p.Read("a.c").substr(8), nullptr, 16), 0x48) << "an ID that an object holds was given";
  std::map<std::string, int> calls;  // "o3.o read" and the like
  std::istringstream lines(ReadFile(trace.string()));
  for (std::string line; std::getline(lines, line);) {
    std::smatch named;
    if (!std::regex_search(line, named, std::regex("\\bo[0-9]\\.o\\b"))) continue;
    const std::string object = named.str();
    std::istringstream words(line);
    std::string pid, call;
    words >> pid >> std::ws;
    std::getline(words, call, '(');
    // The open file's own status, which tells a regular file from a FIFO, is not a stat of the name.
    if (call == "newfstatat" && line.find("\"\", ") != std::string::npos) call = "fstat";
    ++calls[object + " " + call];
  }
  for (int i = 0; i < 8; ++i) {
    const std::string object = "o" + std::to_string(i) + ".o";
    SCOPED_TRACE(object);
    EXPECT_EQ(calls[object + " openat"], 1);
    EXPECT_EQ(calls[object + " read"] + calls[object + " pread64"], 1);
    for (const char* call : {"lseek", "newfstatat", "statx", "stat", "access"})
      EXPECT_EQ(calls[object + " " + call], 0) << call;
  }
}

// --renumber keeps the IDE's rule, an object it cannot use leaves its source to be numbered afresh,
// but an object that the disk fails to give is named: the IDs it holds may be given again.
TEST(VelomarkSurroundings, RenumberNamesAnObjectThatTheDiskFailsToGive) {
  if (!Shell("strace -qq -o /dev/null true >/dev/null 2>&1")) GTEST_SKIP() << "strace cannot trace here";
  struct Case {
    std::string call, err;
  };
  for (const Case& c : {Case{"read", "cannot be read"}, Case{"%%stat", "cannot be read"}, Case{"", ""}}) {
    SCOPED_TRACE(c.call);
    Project p;
    p.Write("a.c", "__TRACE(0x40);\n");
    p.Write("b.c", "__TRACE(0);\n");
    p.Write("build/a.o", velomark::testing::ElfBuilder().Symbol("__TRACE_64").Build());
    fs::last_write_time(p / "build/a.o", fs::last_write_time(p / "a.c") + std::chrono::seconds(2));
    p.Write("build/compile_commands.json",
            "[{\"directory\": \"" + p.root().string() +
                "\", \"file\": \"a.c\", \"output\": \"build/a.o\", \"command\": \"cc\"}]");
    std::vector<std::string> args = {"-f", "-qq", "-o", "/dev/null"};
    if (!c.call.empty())
      for (const std::string& arg :
           {std::string("-P"), (p / "build/a.o").string(), std::string("-e"), "inject=" + c.call + ":error=EIO"})
        args.push_back(arg);
    for (const char* arg : {VELOMARK_COMMAND, "--renumber", "-p", "build"}) args.push_back(arg);
    const Result r = RunIn("/usr/bin/strace", p.root(), args, {"ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(p.Read("a.c"), "__TRACE(0x40);\n");
      EXPECT_EQ(p.Read("b.c"), "__TRACE(0x41);\n");
    } else {
      EXPECT_EQ(r.err, "velomark: warning: " + (p / "build/a.o").string() + " " + c.err +
                           "; its IDs are not known, and " + (p / "a.c").string() + " is numbered afresh\n");
      EXPECT_EQ(p.Read("b.c"), "__TRACE(0x40);\n");
    }
  }
}

// An object that is a FIFO would block its read: it counts as unusable, in both numberings.
TEST(VelomarkSurroundings, AnObjectThatIsNoRegularFileIsPassedOver) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  p.Write("b.c", "__TRACE(0);\n");
  fs::create_directories(p / "build");
  ASSERT_EQ(mkfifo((p / "build/a.o").c_str(), 0600), 0);
  p.Write("build/compile_commands.json", "[{\"directory\": \"" + p.root().string() +
                                             "\", \"file\": \"a.c\", \"output\": \"build/a.o\", \"command\": \"cc\"}]");
  Result renumber = Velomark(p.root(), {"--renumber", "-p", "build", "a.c"});
  EXPECT_EQ(renumber.status, 0) << renumber.err;
  EXPECT_EQ(p.Read("a.c"), "__TRACE(0x40);\n");
  // a.c left out, so that its object is one the run reads.
  Result own = Velomark(p.root(), {"-p", "build", "--exclude", "a.c", "b.c"});
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(own.err, "velomark: warning: build/a.o cannot be read as an object; its IDs are not reserved\n");
}

}  // namespace
}  // namespace velomark::cli
