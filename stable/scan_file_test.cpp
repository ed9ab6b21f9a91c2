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

}  // namespace
}  // namespace velomark::stable
