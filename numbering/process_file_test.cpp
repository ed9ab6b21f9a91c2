#include "numbering/process_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "platform/error_code.h"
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
  EXPECT_EQ(run.messages.texts,
            (std::vector<std::string>{"Found __TRACE or __LOG statements in " + path + ".\n",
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
  for (Case c : {Case{"a.asm", true}, Case{"b.ASM", true}, Case{"c.s", true}, Case{"d.S", true},
                 Case{"e.inc", false}, Case{"f.h", false}, Case{"g.c", false}, Case{"h.sx", false},
                 Case{"noext", false}}) {
    std::string path = dir.file(c.name);
    // The assembly scanner finds the first statement only, the C scanner the second only.
    WriteFile(path, "\t__TRACE 1\n__LOG(2, x);\n");
    IdPools pools = FullPools();
    ASSERT_FALSE(Process(path, pools).error) << c.name;
    EXPECT_EQ(ReadFile(path), c.assembly ? "\t__TRACE 0x40\n__LOG(2, x);\n" : "\t__TRACE 1\n__LOG(0, x);\n")
        << c.name;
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

TEST(ProcessFileTest, TooLongPathIsNotOpened) {
  IdPools pools = FullPools();
  std::string path(kMaxPath - 4, 'a');
  EXPECT_EQ(Process(path, pools).error, ERR_OPEN);
}

// What each failing operation must turn into.
std::optional<ERROR_CODE> ExpectedError(FileOp op, bool inScan) {
  switch (op) {
    case FileOp::kOpenForRead:
      return ERR_OPEN;
    case FileOp::kMakeTempFile:
    case FileOp::kCreateForWrite:
    case FileOp::kCopyPermissions:
    case FileOp::kMoveReplacing:
    case FileOp::kMove:
      return ERR_BACKUP;
    case FileOp::kRead:
      if (inScan) return std::nullopt;
      return ERR_WRITE;
    case FileOp::kWrite:
    case FileOp::kSeek:
    case FileOp::kFlush:
      return ERR_WRITE;
    default:
      return std::nullopt;
  }
}

// Fails every file operation in turn, plainly and as a short write: the file always holds either
// its old text (and any older backup is untouched) or its new text with the old one as backup.
TEST(ProcessFileFaultTest, EveryFailingOperationLeavesOldOrNewText) {
  const std::string oldText = std::string(5000, ' ') + "__TRACE(1);\n__LOG(7, x);\n";
  const std::string newText = std::string(5000, ' ') + "__TRACE(0x40);\n__LOG(0, x);\n";
  int failures = 0;
  for (bool shortWrite : {false, true}) {
    for (int n = 1;; ++n) {
      TempDir dir;
      std::string path = dir.file("main.c");
      WriteFile(path, oldText);
      WriteFile(path + ".bak", "older");
      testing::FaultyFileSystem faulty;
      faulty.fail_at = n;
      faulty.short_write = shortWrite;
      Outcome run;
      {
        testing::ScopedFileSystem use(&faulty);
        IdPools pools = FullPools();
        run = Process(path, pools);
      }
      if (!faulty.failed) break;
      ++failures;
      SCOPED_TRACE(std::string(FileOpName(faulty.failed_op)) + " #" + std::to_string(n) +
                   (shortWrite ? " short" : ""));
      // What had happened before the failing call tells which step it belonged to.
      auto before = [&](FileOp op) { return std::count(faulty.log.begin(), faulty.log.begin() + n - 1, op); };
      bool inScan = before(FileOp::kMakeTempFile) == 0;
      bool closeOfCopy = faulty.failed_op == FileOp::kClose && before(FileOp::kFlush) > 0 && before(FileOp::kClose) == 0;
      auto expected = closeOfCopy ? std::optional<ERROR_CODE>(ERR_WRITE) : ExpectedError(faulty.failed_op, inScan);
      if (shortWrite && faulty.failed_op != FileOp::kWrite) expected = run.error;  // covered by the plain pass
      EXPECT_EQ(run.error, expected);
      // The progress messages stop where the step failed: found, assigning, backing up.
      if (run.error) {
        std::size_t messages = 3;
        switch (faulty.failed_op) {
          case FileOp::kOpenForRead: messages = 0; break;
          case FileOp::kMakeTempFile: case FileOp::kCreateForWrite: messages = 1; break;
          case FileOp::kMoveReplacing: case FileOp::kMove: messages = 3; break;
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
    bool tempMade = std::count(faulty.log.begin(), faulty.log.begin() + n, FileOp::kMakeTempFile) > 0 &&
                    faulty.failed_op != FileOp::kMakeTempFile;
    EXPECT_EQ(HasTempFile(dir), tempMade) << ::testing::PrintToString(dir.List());
  }
}

}  // namespace
}  // namespace velomark

#ifndef _WIN32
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
