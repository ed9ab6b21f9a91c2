// The velomark command killed with SIGKILL at random moments of a run over a large project: no
// source is ever lost or half written, and a run to completion afterwards numbers everything.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace velomark::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velomark::testing::ReadFile;
using velomark::testing::WriteFile;

constexpr int kFiles = 2000;
constexpr int kKills = 20;
// The ID ranges hold 64 trace and 128 log IDs for the whole project, so only so many statements
// can be numbered; the other files have none and must come out untouched.
constexpr int kTraceStatements = 60;
constexpr int kLogStatements = 120;
constexpr int kFilesWithTwo = 30;  // the big files among them
constexpr int kBigFiles = 8;       // a few MiB each, so that a kill can land in the middle of a copy

enum class Kind { kC, kHeader, kAsm };

// Plausible C or assembly text of roughly `size` bytes, without any statement.
std::string Filler(Kind kind, std::size_t size, std::mt19937& rng) {
  std::string text;
  int n = 0;
  while (text.size() < size) {
    std::string k = std::to_string(n++), v = std::to_string(rng() % 4096);
    if (kind == Kind::kAsm) {
      text += "; step " + k + " of the table walk\n        movl $" + v + ", %eax\n        addl %eax, %ebx\n";
    } else if (kind == Kind::kHeader) {
      text += "/* register " + k + " */\n#define REG_" + k + " (*(volatile unsigned *)0x" + v + "u)\n";
    } else {
      text += "// step " + k + "\nstatic int step_" + k + "(int a) {\n  return a * " + v + " + 1; /* scaled */\n}\n";
    }
  }
  return text;
}

std::string Statement(Kind kind, bool trace) {
  // 200 is no ID that the step ever writes, so every numbered file differs from its old text.
  if (kind == Kind::kAsm) return trace ? "        __TRACE 200\n" : "        __LOG 200, %eax\n";
  return trace ? "void t(void) { __TRACE(200); }\n" : "void l(int x) { __LOG(200, x); }\n";
}

struct Source {
  fs::path path;
  std::string before;  // the text before any run
  std::string after;   // the text that a run to completion leaves
  bool numbered = false;
};

// 2,000 files in 20 folders; 150 of them hold 180 statements, 8 of those are a few MiB long.
std::vector<Source> MakeProject(const fs::path& root, std::mt19937& rng) {
  std::vector<int> order(kFiles);
  for (int i = 0; i < kFiles; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<bool> kinds;  // true for trace
  kinds.insert(kinds.end(), kTraceStatements, true);
  kinds.insert(kinds.end(), kLogStatements, false);
  std::shuffle(kinds.begin(), kinds.end(), rng);
  const int withStatements = kTraceStatements + kLogStatements - kFilesWithTwo;

  std::vector<Source> sources(kFiles);
  std::size_t next = 0;
  for (int rank = 0; rank < kFiles; ++rank) {
    int i = order[rank];
    Kind kind = static_cast<Kind>(rng() % 3);
    static const char* const kExtensions[] = {".c", ".h", ".s"};
    Source& s = sources[i];
    s.path = root / ("m" + std::to_string(i % 20)) / ("f" + std::to_string(i) + kExtensions[static_cast<int>(kind)]);
    std::size_t size = rank < kBigFiles ? (2u << 20) + rng() % (2u << 20) : 64 + rng() % 12000;
    if (rank < withStatements) {
      s.numbered = true;
      s.before = Statement(kind, kinds[next++]) + Filler(kind, size, rng);
      if (rank < kFilesWithTwo) s.before += Statement(kind, kinds[next++]);
    } else {
      s.before = Filler(kind, size, rng);
    }
    fs::create_directories(s.path.parent_path());
    WriteFile(s.path.string(), s.before);
  }
  return sources;
}

// The command running in `dir`, its standard output a pipe of one page. The command writes each
// message at once, so it can never be more than a page of output ahead of what has been read
// from it: while more than that is still to come, it has not ended.
struct Running {
  pid_t pid = -1;
  int output = -1;
  int capacity = 0;  // how much the pipe holds
};

Running Start(const fs::path& dir) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const int capacity = fcntl(fds[0], F_SETPIPE_SZ, 4096) > 0 ? fcntl(fds[0], F_GETPIPE_SZ) : 65536;
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(fds[1], 1) < 0 || dup2(null, 2) < 0 || chdir(dir.c_str()) != 0) _exit(127);
    close(fds[0]);
    execl(VELOMARK_COMMAND, VELOMARK_COMMAND, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  return {pid, fds[0], capacity};
}

// Reads the output until `upTo` bytes of it have come (or it ends); returns how many came.
std::size_t ReadOutput(const Running& run, std::size_t upTo) {
  std::size_t got = 0;
  char buffer[512];
  while (got < upTo) {
    const ssize_t n = read(run.output, buffer, std::min(sizeof buffer, upTo - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

int Wait(const Running& run) {
  int status = 0;
  waitpid(run.pid, &status, 0);
  close(run.output);
  return status;
}

struct WholeRun {
  int status;
  Clock::duration length;
  std::size_t output;  // bytes written to standard output
};

// A run to completion.
WholeRun RunToEnd(const fs::path& dir) {
  Clock::time_point start = Clock::now();
  const Running run = Start(dir);
  const std::size_t output = ReadOutput(run, SIZE_MAX);
  const int status = Wait(run);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Clock::now() - start, output};
}

// Puts every numbered file back to its old text; their backups stay, as in a real project.
// The old texts back, with last-write times in the same order every time: the command's own numbering
// orders files by it. The map goes too, so that every run starts where the first did: a map that
// names the IDs the placeholders had would keep them from being given again.
void Reset(const std::vector<Source>& sources, const fs::path& root) {
  fs::remove(root / "velomark-ids.json");
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const Source& s = sources[i];
    if (!s.numbered) continue;
    WriteFile(s.path.string(), s.before);
    fs::last_write_time(s.path, base + std::chrono::seconds(i));
  }
}

std::vector<fs::path> TempFiles(const fs::path& root) {
  std::vector<fs::path> temps;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename().string().rfind("mexp", 0) == 0) temps.push_back(entry.path());
  return temps;
}

struct KillReport {
  int oldText = 0, newText = 0, restored = 0, linked = 0;
  int partialTemps = 0, wholeTemps = 0;
};

// After a kill: each source holds its old or its new text whole, or is missing and its backup
// holds the old text; each temporary file is a beginning of a numbered copy. Nothing is repaired
// here: the next run must heal it.
KillReport CheckAfterKill(const std::vector<Source>& sources, const fs::path& root) {
  KillReport report;
  std::map<fs::path, std::vector<const Source*>> byFolder;
  for (const Source& s : sources) {
    byFolder[s.path.parent_path()].push_back(&s);
    std::error_code ec;
    if (!fs::exists(s.path, ec)) {
      EXPECT_TRUE(s.numbered) << s.path << " is gone although it holds no statement";
      fs::path backup = s.path.string() + ".bak";
      EXPECT_TRUE(fs::exists(backup)) << s.path << " is gone and has no backup";
      if (!fs::exists(backup)) continue;
      EXPECT_EQ(ReadFile(backup.string()), s.before) << backup << " does not hold the old text";
      ++report.restored;
      continue;
    }
    std::string text = ReadFile(s.path.string());
    if (text != s.before) {
      EXPECT_EQ(text, s.after) << s.path << " holds neither its old nor its new text";
      ++report.newText;
    } else if (s.numbered) {
      ++report.oldText;
    }
    struct stat st;
    if (stat(s.path.c_str(), &st) == 0 && st.st_nlink > 1) ++report.linked;
  }
  for (const fs::path& temp : TempFiles(root)) {
    std::string text = ReadFile(temp.string());
    bool whole = false, partial = false;
    for (const Source* s : byFolder[temp.parent_path()]) {
      if (!s->numbered || s->after.compare(0, text.size(), text) != 0) continue;
      (text.size() == s->after.size() ? whole : partial) = true;
    }
    EXPECT_TRUE(whole || partial) << temp << " is not the beginning of any numbered copy in its folder";
    if (whole)
      ++report.wholeTemps;
    else if (partial)
      ++report.partialTemps;
  }
  return report;
}

void ExpectAllNumbered(const std::vector<Source>& sources) {
  for (const Source& s : sources) EXPECT_EQ(ReadFile(s.path.string()), s.after) << s.path;
}

unsigned Seed() {
  if (const char* given = std::getenv("VELOMARK_KILL_SEED"))
    return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
  return std::random_device{}();
}

TEST(Kill, NoSourceIsLostWhenTheCommandIsKilledAtRandomMoments) {
  const unsigned seed = Seed();
  std::printf("kill test seed %u (repeat with VELOMARK_KILL_SEED=%u)\n", seed, seed);
  std::mt19937 rng(seed);
  velomark::testing::TempDir scratch;
  const fs::path root = scratch.path() / "proj";
  std::vector<Source> sources = MakeProject(root, rng);

  // A first run gives each file its new text; then, on a warm cache, the run's length and output.
  Reset(sources, root);
  ASSERT_EQ(RunToEnd(root).status, 0);
  int numbered = 0;
  for (Source& s : sources) {
    s.after = ReadFile(s.path.string());
    if (s.numbered) {
      ASSERT_NE(s.after, s.before) << s.path << " was not numbered";
      ++numbered;
    } else {
      ASSERT_EQ(s.after, s.before) << s.path << " holds no statement but was changed";
    }
  }
  double runMs = 0;
  std::size_t output = 0;
  for (int run = 0; run < 3; ++run) {
    Reset(sources, root);
    const WholeRun whole = RunToEnd(root);
    ASSERT_EQ(whole.status, 0);
    ExpectAllNumbered(sources);
    const double ms = std::chrono::duration<double, std::milli>(whole.length).count();
    runMs = run == 0 ? ms : std::min(runMs, ms);
    output = whole.output;
  }
  std::printf("%d files, %d of them numbered; a whole run takes %.0f ms and writes %zu bytes of messages\n", kFiles,
              numbered, runMs, output);

  // Each kill comes once a given share of the run's messages has been read (none for the first,
  // which lands at the start or in the scan), and then after a random pause of up to a twentieth
  // of the run, so that kills land across the whole run, within copies too. Only where less than a pipe's worth of messages is still to come can the run end
  // first, however slow or loaded the machine: such a kill is tried again a little earlier, and
  // counted when it never lands.
  KillReport total;
  int finished = 0, missed = 0;
  std::uniform_real_distribution<double> within(0.0, 1.0);
  for (int k = 0; k < kKills && !HasFailure(); ++k) {
    SCOPED_TRACE("kill " + std::to_string(k + 1));
    double share = k == 0 ? 0.0 : (k + within(rng)) / kKills;
    const auto pause = std::chrono::duration<double, std::milli>(within(rng) * runMs / kKills);
    bool killed = false;
    KillReport r;
    std::size_t at = 0;
    for (int attempt = 0; attempt < 5 && !killed; ++attempt, share *= 0.9) {
      at = static_cast<std::size_t>(share * static_cast<double>(output));
      Reset(sources, root);
      const Running run = Start(root);
      ASSERT_GT(run.pid, 0);
      const std::size_t read = ReadOutput(run, at);
      std::this_thread::sleep_for(pause);
      kill(run.pid, SIGKILL);
      const int how = Wait(run);
      killed = WIFSIGNALED(how) && WTERMSIG(how) == SIGKILL;
      if (!killed) {
        EXPECT_TRUE(WIFEXITED(how) && WEXITSTATUS(how) == 0) << "the run failed before the kill";
        EXPECT_LE(output, read + static_cast<std::size_t>(run.capacity))
            << "a run ended with more than a pipe's worth of its messages unread";
        ++finished;
      }
      r = CheckAfterKill(sources, root);
    }
    missed += !killed;
    std::printf(
        "kill %2d after %5zu bytes of messages and %5.1f ms: of the numbered files %3d old, %3d new, %d only "
        "as .bak (%d linked twice); mexp files left: %d partial, %d whole%s\n",
        k + 1, at, pause.count(), r.oldText, r.newText, r.restored, r.linked, r.partialTemps, r.wholeTemps,
        killed ? "" : "; every run ended first");
    total.restored += r.restored;
    total.linked += r.linked;
    total.partialTemps += r.partialTemps;
    total.wholeTemps += r.wholeTemps;

    // One more run heals what the kill left and numbers the rest.
    EXPECT_EQ(RunToEnd(root).status, 0);
    ExpectAllNumbered(sources);
    EXPECT_EQ(TempFiles(root), std::vector<fs::path>{}) << "temporary copies left after the healing run";
    EXPECT_FALSE(fs::exists(root / ".velomark-journal"));
  }
  std::printf(
      "%d kills (%d runs ended first and were tried again earlier, %d kills never landed): %d sources left "
      "only as .bak, %d linked twice; %d mexp files left (%d partial copies, %d whole)\n",
      kKills, finished, missed, total.restored, total.linked, total.partialTemps + total.wholeTemps, total.partialTemps,
      total.wholeTemps);
}

}  // namespace
}  // namespace velomark::cli
