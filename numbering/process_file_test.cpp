#include "numbering/process_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include "base/error_code.h"
#include "testing/faulty_file_system.h"
#include "testing/temp_dir.h"

namespace velomark {
namespace {

using testing::FileOp;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

struct Messages final : TextSink {
  std::vector<std::string> texts;
  void WriteOutput(const char* text) override { texts.push_back(text); }
};

struct Outcome {
  std::optional<ERROR_CODE> error;
  Messages messages;
};

Outcome Process(const std::string& path, IdPools& pools) {
  Outcome run;
  try {
    ProcessFile(path.c_str(), pools, run.messages);
  } catch (ERROR_CODE e) {
    run.error = e;
  }
  return run;
}

IdPools FullPools() {
  IdPools p;
  p.Fill();
  return p;
}

// Temporary copies: "mexp" and a number, of which Windows keeps the first three letters.
bool HasTempFile(const TempDir& dir) {
  auto names = dir.List();
  return std::any_of(names.begin(), names.end(), [](std::string n) {
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return n.rfind("mex", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0;
  });
}

TEST(ProcessFileTest, FileWithoutStatementsIsLeftAlone) {
  TempDir dir;
  std::string path = dir.file("main.c");
  WriteFile(path, "int main(void) { return 0; }\n");
  WriteFile(path + ".bak", "older");
  FileTime before, after;
  SystemFileSystem().GetLastWriteTime(path.c_str(), &before);
  IdPools pools = FullPools();
  Outcome run = Process(path, pools);
  EXPECT_FALSE(run.error);
  EXPECT_TRUE(run.messages.texts.empty());
  SystemFileSystem().GetLastWriteTime(path.c_str(), &after);
  EXPECT_EQ(CompareFileTimes(before, after), 0);
  EXPECT_EQ(ReadFile(path + ".bak"), "older");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"main.c", "main.c.bak"}));
}

TEST(ProcessFileTest, NumbersTheFileAndKeepsABackup) {
  TempDir dir;
  std::string path = dir.file("main.c");
  WriteFile(path, "__TRACE(5);\n__LOG(1, x);\n");
  IdPools pools = FullPools();
  Outcome run = Process(path, pools);
  ASSERT_FALSE(run.error);
  EXPECT_EQ(run.messages.texts, (std::vector<std::string>{"Found __TRACE or __LOG statements in " + path + ".\n",
                                                          "Assigning unique IDs to the __TRACE and __LOG statements.\n",
                                                          "Backing up " + path + " to " + path + ".bak.\n"}));
  EXPECT_EQ(ReadFile(path), "__TRACE(0x40);\n__LOG(0, x);\n");
  EXPECT_EQ(ReadFile(path + ".bak"), "__TRACE(5);\n__LOG(1, x);\n");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"main.c", "main.c.bak"}));

  // Again with the same pools' state: the same text, and the backup now holds the first result.
  pools = FullPools();
  ASSERT_FALSE(Process(path, pools).error);
  EXPECT_EQ(ReadFile(path), "__TRACE(0x40);\n__LOG(0, x);\n");
  EXPECT_EQ(ReadFile(path + ".bak"), "__TRACE(0x40);\n__LOG(0, x);\n");
}

TEST(ProcessFileTest, ExtensionChoosesTheScanner) {
  TempDir dir;
  struct Case {
    const char* name;
    bool assembly;
  };
  for (Case c : {Case{"a.asm", true}, Case{"b.ASM", true}, Case{"c.s", true}, Case{"d.S", true}, Case{"e.inc", false},
                 Case{"f.h", false}, Case{"g.c", false}, Case{"h.sx", false}, Case{"noext", false}}) {
    std::string path = dir.file(c.name);
    // The assembly scanner finds the first statement only, the C scanner the second only.
    WriteFile(path, "\t__TRACE 1\n__LOG(2, x);\n");
    IdPools pools = FullPools();
    ASSERT_FALSE(Process(path, pools).error) << c.name;
    EXPECT_EQ(ReadFile(path), c.assembly ? "\t__TRACE 0x40\n__LOG(2, x);\n" : "\t__TRACE 1\n__LOG(0, x);\n") << c.name;
  }
}

TEST(ProcessFileTest, DotInAFolderNameDoesNotMakeAnExtension) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "src.s");
  std::string path = dir.file(std::string("src.s") + kPathSeparator + "main");
  WriteFile(path, "\t__TRACE 1\n__LOG(2, x);\n");
  IdPools pools = FullPools();
  ASSERT_FALSE(Process(path, pools).error);
  EXPECT_EQ(ReadFile(path), "\t__TRACE 1\n__LOG(0, x);\n");
}

TEST(ProcessFileTest, MissingFileCannotBeOpened) {
  TempDir dir;
  IdPools pools = FullPools();
  Outcome run = Process(dir.file("missing.c"), pools);
  EXPECT_EQ(run.error, ERR_OPEN);
  EXPECT_TRUE(run.messages.texts.empty());
  EXPECT_TRUE(dir.List().empty());
}

TEST(ProcessFileTest, LimitInTheMiddleLeavesEverythingAsItWas) {
  TempDir dir;
  std::string path = dir.file("main.c");
  WriteFile(path, "__TRACE(1); __TRACE(2);\n");
  WriteFile(path + ".bak", "older");
  IdPools pools = FullPools();
  while (pools.TraceIdPool.size() > 1) pools.TakeSmallestId(SK_TRACE);
  Outcome run = Process(path, pools);
  EXPECT_EQ(run.error, ERR_TRACE_LIMIT);
  EXPECT_EQ(run.messages.texts.size(), 2u);
  EXPECT_EQ(ReadFile(path), "__TRACE(1); __TRACE(2);\n");
  EXPECT_EQ(ReadFile(path + ".bak"), "older");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"main.c", "main.c.bak"}));
}

// A path that fits every buffer but leaves no room for ".bak": refused only where a backup is needed.
TEST(ProcessFileTest, PathTooLongForABackupNameFailsOnlyWhenOneIsNeeded) {
  TempDir dir;
  std::string path = dir.file("");
  // Folders of at most 200 bytes, then a file name that brings the path to kMaxPath - 4 bytes.
  while (path.size() + 210 < kMaxPath - 4) {
    path += std::string(200, 'd') + kPathSeparator;
    std::filesystem::create_directory(path);
  }
  path += std::string(kMaxPath - 4 - path.size(), 'f');
  ASSERT_EQ(path.size(), kMaxPath - 4);
  WriteFile(path, "int x;\n");
  IdPools pools = FullPools();
  EXPECT_FALSE(Process(path, pools).error);
  WriteFile(path, "__TRACE(1);\n");
  Outcome run = Process(path, pools);
  EXPECT_EQ(run.error, ERR_BACKUP);
  EXPECT_EQ(run.messages.texts.size(), 1u);
  EXPECT_EQ(ReadFile(path), "__TRACE(1);\n");
  EXPECT_EQ(pools.TraceIdPool.size(), 64u);
}

// Runs ProcessFile on `text` with the `n`-th file operation failed (early end for a read when
// `earlyEnd`); returns the outcome, and the file must hold `text` afterwards.
Outcome ProcessFailing(const std::string& text, FileOp op, int nth, bool earlyEnd) {
  TempDir dir;
  std::string path = dir.file("main.c");
  WriteFile(path, text);
  // Find the call: the nth of its kind.
  testing::FaultyFileSystem probe;
  {
    testing::ScopedFileSystem use(&probe);
    IdPools pools = FullPools();
    Process(path, pools);
  }
  WriteFile(path, text);
  testing::FaultyFileSystem faulty;
  for (std::size_t i = 0, seen = 0; i < probe.log.size(); ++i) {
    if (probe.log[i] == op && ++seen == static_cast<std::size_t>(nth)) faulty.fail_at = static_cast<int>(i) + 1;
  }
  EXPECT_GT(faulty.fail_at, 0);
  faulty.short_read = earlyEnd;
  Outcome run;
  {
    testing::ScopedFileSystem use(&faulty);
    IdPools pools = FullPools();
    run = Process(path, pools);
  }
  EXPECT_EQ(ReadFile(path), text);
  EXPECT_FALSE(HasTempFile(dir));
  return run;
}

// The statement stands in the second block, so a scan that stops after the first misses it.
const std::string kTwoBlocks = std::string(5000, ' ') + "__TRACE(1);\n";

TEST(ProcessFileFaultTest, FailedScanReadIsAnOpenError) {
  Outcome run = ProcessFailing(kTwoBlocks, FileOp::kRead, 2, false);
  EXPECT_EQ(run.error, ERR_OPEN);
  EXPECT_TRUE(run.messages.texts.empty());
}

TEST(ProcessFileFaultTest, TextEndingEarlyInTheScanOrTheCopyIsAWriteError) {
  EXPECT_EQ(ProcessFailing(kTwoBlocks, FileOp::kRead, 2, true).error, ERR_WRITE) << "scan";
  // The copy's reads follow the scan's three.
  EXPECT_EQ(ProcessFailing(kTwoBlocks, FileOp::kRead, 4, true).error, ERR_WRITE) << "copy, first block";
  EXPECT_EQ(ProcessFailing(kTwoBlocks, FileOp::kRead, 5, true).error, ERR_WRITE) << "copy, second block";
}

// An editor saves the file while its copy is being written: the copy of the old text must not
// replace the new one.
TEST(ReplaceWithBackupTest, FileSavedAgainSinceItsScanKeepsThatText) {
  namespace fs = std::filesystem;
  struct Save {
    const char* name;
    std::string text;
    bool sameSizeLaterTime;
  };
  for (const Save& save :
       {Save{"longer", "__TRACE(1); /* version 2 */\n", false}, Save{"same size", "__TRACE(2);\n", true}}) {
    SCOPED_TRACE(save.name);
    TempDir dir;
    std::string path = dir.file("main.c");
    WriteFile(path, "__TRACE(1);\n");
    WriteFile(path + ".bak", "older");
    FileInfo scanned;
    ASSERT_TRUE(Files().GetPathInfo(path.c_str(), &scanned));
    Messages messages;
    ScopedFile none;
    try {
      ReplaceWithBackup(path.c_str(), scanned, none, messages, [&](FileHandle out) {
        std::uint32_t done = 0;
        ASSERT_TRUE(Files().Write(out, "__TRACE(0x40);\n", 15, &done));
        auto written = fs::last_write_time(path);
        WriteFile(path, save.text);
        if (save.sameSizeLaterTime) fs::last_write_time(path, written + std::chrono::seconds(2));
      });
      ADD_FAILURE() << "no error";
    } catch (ERROR_CODE e) {
      EXPECT_EQ(e, ERR_WRITE);
    }
    EXPECT_EQ(ReadFile(path), save.text);
    EXPECT_EQ(ReadFile(path + ".bak"), "older");
    EXPECT_FALSE(HasTempFile(dir));
  }
}

// A file that its owner may not write (a version-control checkout, say) is left alone, and no
// temporary file is made for it; root, who may write it all the same, is refused too.
TEST(ProcessFileTest, ReadOnlySourceIsRefused) {
  namespace fs = std::filesystem;
  TempDir dir;
  std::string path = dir.file("main.c");
  WriteFile(path, "__TRACE(1);\n");
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  testing::FaultyFileSystem watch;
  Outcome run;
  {
    testing::ScopedFileSystem use(&watch);
    IdPools pools = FullPools();
    run = Process(path, pools);
  }
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(run.error, ERR_BACKUP);
  EXPECT_EQ(run.messages.texts.size(), 1u);
  EXPECT_EQ(ReadFile(path), "__TRACE(1);\n");
  EXPECT_EQ(std::count(watch.log.begin(), watch.log.end(), FileOp::kCreateTempFile), 0);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"main.c"});
}

enum class Fault { kError, kShortWrite, kEarlyEnd };

// What each failing operation must turn into. `lastRead`: the read that finds the end anyway.
std::optional<ERROR_CODE> ExpectedError(FileOp op, bool inScan, Fault fault, bool lastRead) {
  switch (op) {
    case FileOp::kOpenForRead:
    case FileOp::kGetFileInfo: return ERR_OPEN;
    case FileOp::kCreateTempFile:
    case FileOp::kCopyPermissions:
    case FileOp::kMoveReplacing:
    case FileOp::kMove: return ERR_BACKUP;
    case FileOp::kRead:
      if (fault == Fault::kEarlyEnd) return lastRead ? std::nullopt : std::optional<ERROR_CODE>(ERR_WRITE);
      return inScan ? ERR_OPEN : ERR_WRITE;
    case FileOp::kWrite:
    case FileOp::kSeek:
    case FileOp::kFlush:
    case FileOp::kGetPathInfo: return ERR_WRITE;
    default: return std::nullopt;
  }
}

// Fails every file operation in turn, plainly, as a short write and as an early end of file: the
// file always holds either its old text (and any older backup is untouched) or its new text with
// the old one as backup.
TEST(ProcessFileFaultTest, EveryFailingOperationLeavesOldOrNewText) {
  const std::string oldText = std::string(5000, ' ') + "__TRACE(1);\n__LOG(7, x);\n";
  const std::string newText = std::string(5000, ' ') + "__TRACE(0x40);\n__LOG(0, x);\n";
  int failures = 0;
  std::vector<FileOp> clean;
  for (Fault fault : {Fault::kError, Fault::kShortWrite, Fault::kEarlyEnd}) {
    for (int n = 0;; ++n) {
      TempDir dir;
      std::string path = dir.file("main.c");
      WriteFile(path, oldText);
      WriteFile(path + ".bak", "older");
      testing::FaultyFileSystem faulty;
      faulty.fail_at = n;
      faulty.short_write = fault == Fault::kShortWrite;
      faulty.short_read = fault == Fault::kEarlyEnd;
      Outcome run;
      {
        testing::ScopedFileSystem use(&faulty);
        IdPools pools = FullPools();
        run = Process(path, pools);
      }
      if (n == 0) {
        ASSERT_FALSE(run.error);
        clean = faulty.log;
        continue;
      }
      if (!faulty.failed) break;
      ++failures;
      SCOPED_TRACE(std::string(FileOpName(faulty.failed_op)) + " #" + std::to_string(n) + " fault " +
                   std::to_string(static_cast<int>(fault)));
      // What had happened before the failing call tells which step it belonged to.
      auto before = [&](FileOp op) { return std::count(faulty.log.begin(), faulty.log.begin() + n - 1, op); };
      bool inScan = before(FileOp::kCreateTempFile) == 0;
      // The read that finds the end of the text in its pass (scan or copy) finds it early too.
      auto next = std::find_if(clean.begin() + n, clean.end(), [](FileOp op) {
        return op == FileOp::kRead || op == FileOp::kCreateTempFile || op == FileOp::kFlush;
      });
      bool lastRead = next == clean.end() || *next != FileOp::kRead;
      bool closeOfCopy =
          faulty.failed_op == FileOp::kClose && before(FileOp::kFlush) > 0 && before(FileOp::kClose) == 0;
      auto expected =
          closeOfCopy ? std::optional<ERROR_CODE>(ERR_WRITE) : ExpectedError(faulty.failed_op, inScan, fault, lastRead);
      bool covered = (fault == Fault::kShortWrite && faulty.failed_op != FileOp::kWrite) ||
                     (fault == Fault::kEarlyEnd && faulty.failed_op != FileOp::kRead);
      if (covered) expected = run.error;  // by the plain pass
      EXPECT_EQ(run.error, expected);
      // The progress messages stop where the step failed: found, assigning, backing up.
      if (run.error) {
        std::size_t messages = 3;
        switch (faulty.failed_op) {
          case FileOp::kOpenForRead:
          case FileOp::kGetFileInfo: messages = 0; break;
          case FileOp::kRead: messages = inScan ? 0 : 2; break;
          case FileOp::kCreateTempFile: messages = 1; break;
          case FileOp::kGetPathInfo:
          case FileOp::kMoveReplacing:
          case FileOp::kMove: messages = 3; break;
          default: messages = 2; break;
        }
        EXPECT_EQ(run.messages.texts.size(), messages);
      }
      EXPECT_FALSE(HasTempFile(dir));
      std::string now = ReadFile(path);
      if (run.error) {
        EXPECT_EQ(now, oldText);
        if (faulty.failed_op != FileOp::kMove) {
          EXPECT_EQ(ReadFile(path + ".bak"), "older");
        }
      } else if (now == newText) {
        EXPECT_EQ(ReadFile(path + ".bak"), oldText);
      } else {
        EXPECT_EQ(now, oldText);
        EXPECT_EQ(ReadFile(path + ".bak"), "older");
      }
    }
  }
  EXPECT_GT(failures, 20);
}

// When the clean-up cannot delete the temporary copy either, the source is still untouched and
// the failure is the first one; only the copy stays behind.
TEST(ProcessFileFaultTest, FailingCleanUpKeepsTheSourceAndTheFirstError) {
  const std::string oldText = "__TRACE(1);\n";
  for (int n = 1;; ++n) {
    TempDir dir;
    std::string path = dir.file("main.c");
    WriteFile(path, oldText);
    testing::FaultyFileSystem faulty;
    faulty.fail_at = n;
    faulty.fail_deletes = true;
    Outcome run;
    {
      testing::ScopedFileSystem use(&faulty);
      IdPools pools = FullPools();
      run = Process(path, pools);
    }
    if (!faulty.failed) break;
    SCOPED_TRACE(std::string(FileOpName(faulty.failed_op)) + " #" + std::to_string(n));
    if (!run.error) continue;
    EXPECT_NE(run.error, std::optional<ERROR_CODE>(ERR_SYNTAX));
    EXPECT_EQ(ReadFile(path), oldText);
    bool tempMade = std::count(faulty.log.begin(), faulty.log.begin() + n, FileOp::kCreateTempFile) > 0 &&
                    faulty.failed_op != FileOp::kCreateTempFile;
    EXPECT_EQ(HasTempFile(dir), tempMade) << ::testing::PrintToString(dir.List());
  }
}

}  // namespace
}  // namespace velomark

// Permission bits and umasks are POSIX's.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace velomark {
namespace {

TEST(ProcessFileTest, CopyKeepsThePermissionBits) {
  TempDir dir;
  std::string path = dir.file("run.s");
  WriteFile(path, "\t__TRACE 1\n");
  namespace fs = std::filesystem;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
  IdPools pools = FullPools();
  ASSERT_FALSE(Process(path, pools).error);
  EXPECT_EQ(ReadFile(path), "\t__TRACE 0x40\n");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
}

// Offsets are 32-bit: a statement past 4 GiB would get its ID written near the file's start.
TEST(ProcessFileTest, FileOf4GiBIsRefusedUntouched) {
  TempDir dir;
  std::string path = dir.file("huge.c");
  WriteFile(path, "int x;\n");
  std::filesystem::resize_file(path, std::uint64_t{1} << 32);  // sparse: no disk space taken
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0, std::ios::end);
    f << "__TRACE(1);\n";
  }
  FileTime before, after;
  SystemFileSystem().GetLastWriteTime(path.c_str(), &before);
  IdPools pools = FullPools();
  Outcome run = Process(path, pools);
  EXPECT_EQ(run.error, ERR_OPEN);
  EXPECT_TRUE(run.messages.texts.empty());
  SystemFileSystem().GetLastWriteTime(path.c_str(), &after);
  EXPECT_EQ(CompareFileTimes(before, after), 0);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"huge.c"});
}

// In a folder that others may write, the temporary name swapped for a link to another file must
// not make the run write into that file.
TEST(ProcessFileTest, TemporaryFileSwappedForALinkWritesNothingThroughIt) {
  TempDir dir;
  std::string path = dir.file("main.c"), victim = dir.file("victim.txt");
  WriteFile(path, "__TRACE(1);\n");
  WriteFile(victim, "precious\n");
  testing::FaultyFileSystem swap;
  bool swapped = false;
  swap.before_call = [&](FileOp, int) {
    for (const std::string& name : dir.List()) {
      if (swapped || name.rfind("mexp", 0) != 0) continue;
      std::string temp = dir.file(name);
      struct stat st;
      ASSERT_EQ(::stat(temp.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << "readable by others before its permissions are set";
      std::filesystem::remove(temp);
      std::filesystem::create_symlink(victim, temp);
      swapped = true;
    }
  };
  {
    testing::ScopedFileSystem use(&swap);
    IdPools pools = FullPools();
    Process(path, pools);
  }
  EXPECT_TRUE(swapped);
  EXPECT_EQ(ReadFile(victim), "precious\n");
  EXPECT_FALSE(std::filesystem::is_symlink(path)) << "the link took the source's place";
  EXPECT_EQ(ReadFile(path), "__TRACE(1);\n");
}

// Run as root, the copy must not come back owned by root: its owner could no longer read it.
TEST(ProcessFileTest, CopyKeepsTheOwnerAndGroupWhereThatIsAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  TempDir dir;
  std::string path = dir.file("main.c");
  WriteFile(path, "__TRACE(1);\n");
  const uid_t nobody = 65534;
  const gid_t nogroup = 65534;
  ASSERT_EQ(::chown(path.c_str(), nobody, nogroup), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  IdPools pools = FullPools();
  ASSERT_FALSE(Process(path, pools).error);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
  EXPECT_EQ(st.st_gid, nogroup);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(path), "__TRACE(0x40);\n");
}

}  // namespace
}  // namespace velomark
#endif

namespace velomark {
namespace {

TEST(ProcessFileTest, PathWithoutAFolderUsesTheCurrentDirectory) {
  TempDir dir;
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  WriteFile("rel.c", "__LOG(3, x);\n");
  IdPools pools = FullPools();
  auto run = Process("rel.c", pools);
  std::string text = ReadFile("rel.c");
  auto names = dir.List();
  std::filesystem::current_path(old);
  EXPECT_FALSE(run.error);
  EXPECT_EQ(text, "__LOG(0, x);\n");
  EXPECT_EQ(names, (std::vector<std::string>{"rel.c", "rel.c.bak"}));
}

}  // namespace
}  // namespace velomark
