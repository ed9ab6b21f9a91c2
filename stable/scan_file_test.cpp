// ScanFile against files that change while they are read or mapped.
#include "stable/scan_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>

#include "base/error_code.h"
#include "testing/faulty_file_system.h"
#include "testing/temp_dir.h"

namespace velomark::stable {
namespace {

namespace fs = std::filesystem;
using velomark::testing::TempDir;
using velomark::testing::WriteFile;

// What ScanFile makes of a file, as statement texts with their lines, or the error it throws.
std::string ScanResult(const std::string& path) {
  try {
    std::string result;
    for (const HeldStatement& s : ScanFile({path, FileRole::kSource, std::nullopt, true}, "f").statements)
      result += std::to_string(s.line) + ":" + s.text + " ";
    return result;
  } catch (ERROR_CODE code) {
    return "error " + std::to_string(code);
  }
}

// Files from 1 MiB on are mapped rather than read; either way the text must be whole.
TEST(ScanFileTest, AMappedFileCutShortIsNotWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "files are mapped on POSIX only";
#else
  TempDir dir;
  const std::string path = dir.file("big.c");
  std::string text = "__TRACE(0x40);\n";
  while (text.size() < (2u << 20)) text += "/* filler */ int x; // more\n";
  text += "__LOG(1, x);\n";
  WriteFile(path, text);
  const std::string whole =
      "1:__TRACE(0x40) " + std::to_string(std::count(text.begin(), text.end(), '\n')) + ":__LOG(1, x) ";
  ASSERT_EQ(ScanResult(path), whole);

  testing::FaultyFileSystem faulty;
  testing::ScopedFileSystem scope(&faulty);
  int mapped = 0;
  faulty.after_map = [&] { ++mapped; };
  EXPECT_EQ(ScanResult(path), whole);
  EXPECT_EQ(mapped, 1) << "a file of this size is mapped";
  // Cut inside the last page, which faults nowhere: the size tells.
  WriteFile(path, text);
  faulty.after_map = [&] { fs::resize_file(path, text.size() - 3); };
  EXPECT_EQ(ScanResult(path), "error " + std::to_string(ERR_OPEN));
  // Cut to nothing or to a page boundary: the first read past the end ends the process, as a kill
  // would, before anything of the zeros there can be taken for text.
  for (std::uintmax_t size : {std::uintmax_t{0}, std::uintmax_t{1} << 20}) {
    WriteFile(path, text);
    faulty.after_map = [&] { fs::resize_file(path, size); };
    EXPECT_EXIT(ScanResult(path), ::testing::KilledBySignal(SIGBUS), "") << size;
  }
  // Where no mapping is to be had the file is read.
  WriteFile(path, text);
  faulty.after_map = nullptr;
  faulty.log.clear();
  faulty.before_call = [&](testing::FileOp op, int n) {
    if (op == testing::FileOp::kMap) faulty.fail_at = n;
  };
  EXPECT_EQ(ScanResult(path), whole);
  EXPECT_TRUE(faulty.failed);
#endif
}

// A file read whole must be the size it had when opened.
TEST(ScanFileTest, AFileThatChangesSizeWhileReadIsNotWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "a file open for reading cannot be resized by another handle there";
#endif
  TempDir dir;
  const std::string path = dir.file("a.c");
  for (bool grow : {false, true}) {
    WriteFile(path, "int a;\n__TRACE(0x40);\n");
    testing::FaultyFileSystem faulty;
    testing::ScopedFileSystem scope(&faulty);
    faulty.before_call = [&](testing::FileOp op, int) {
      if (op == testing::FileOp::kRead && faulty.log.size() < 4) fs::resize_file(path, grow ? 100 : 5);
    };
    EXPECT_EQ(ScanResult(path), "error " + std::to_string(ERR_OPEN)) << grow;
  }
  EXPECT_EQ(ScanResult(path), "2:__TRACE(0x40) ") << "read again unchanged";
}

// git's conflicts as its merge styles write them, and texts that only look like one.
TEST(ScanFileTest, FirstConflictLine) {
  const std::string ours = "<<<<<<< HEAD\n__TRACE(0x41);\n";
  const std::string theirs = "=======\n__TRACE(0x42);\n>>>>>>> feature\n";
  const struct {
    std::string text;
    std::uint32_t line;
  } cases[] = {
      {"int a;\n" + ours + theirs, 2},
      {ours + theirs, 1},
      {ours + "||||||| merged common ancestors\n__TRACE(0);\n" + theirs, 1},  // diff3 and zdiff3
      {"a\r\n<<<<<<< HEAD\r\nb\r\n=======\r\nc\r\n>>>>>>> x\r\n", 2},
      {"x\n" + ours + "=======\n>>>>>>> feature", 2},              // the last line without its end
      {"<<<<<<< a\n<<<<<<< HEAD\nx\n=======\ny\n>>>>>>> b\n", 2},  // the last opening counts
      {ours + theirs + ours + theirs, 1},
      {"/* Notes\n=======\n<<<<<<< is no marker here\n*/\n", 0},  // no "=======" after it
      {ours + "=====\n__TRACE(0x42);\n>>>>>>> feature\n", 0},     // five: a heading's underline
      {ours + "========\n>>>>>>> feature\n", 0},                  // eight
      {ours + " =======\n>>>>>>> feature\n", 0},                  // not at the line's start
      {ours + "=======x\n>>>>>>> feature\n", 0},                  // no blank or line end after it
      {"<<<<<<<< HEAD\nx\n=======\n>>>>>>> y\n", 0},
      {ours + "=======\n", 0},  // not closed
      {theirs + ours, 0},       // out of order
      {"if (a <<<<<<< b) {}\n=======\n>>>>>>> c\n", 0},
      {"", 0},
      {"<<<<<<<", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstConflictLine(c.text), c.line) << c.text;
}

// Only a file with statements is looked at: one without has nothing that conflicts could number.
TEST(ScanFileTest, AFileWithStatementsKnowsItsConflict) {
  TempDir dir;
  const std::string conflict = "int a;\n<<<<<<< HEAD\n__TRACE(0x41);\n=======\n__TRACE(0x42);\n>>>>>>> b\n";
  const struct {
    std::string text;
    std::uint32_t line;
  } cases[] = {
      {conflict, 2},
      {"<<<<<<< HEAD\nint a;\n=======\nint b;\n>>>>>>> b\n", 0},
      {"__TRACE(0x40);\n", 0},
  };
  for (const auto& c : cases) {
    WriteFile(dir.file("a.c"), c.text);
    EXPECT_EQ(ScanFile({dir.file("a.c"), FileRole::kSource, std::nullopt, true}, "a.c").conflictLine, c.line) << c.text;
  }
#ifndef _WIN32
  // Mapped, from 1 MiB on.
  std::string big = conflict;
  while (big.size() < (2u << 20)) big += "/* filler */ int x;\n";
  WriteFile(dir.file("big.c"), big);
  EXPECT_EQ(ScanFile({dir.file("big.c"), FileRole::kSource, std::nullopt, true}, "big.c").conflictLine, 2u);
#endif
}

}  // namespace
}  // namespace velomark::stable
