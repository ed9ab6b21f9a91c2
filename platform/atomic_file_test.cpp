// The atomic writer: a target is its old text or its new one, no temporary outlives a writer, and
// nothing planted at a temporary's name is written through.
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_dir.h"

namespace velomark {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(AtomicFile, ReplacesTheTargetWholeAndLeavesNoTemporary) {
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "over an old file" : "a new file");
    TempDir dir;
    const fs::path target = dir.path() / "map.json";
    if (existed) WriteFile(target.string(), "old text, longer than the new one\n");
    ASSERT_TRUE(WriteFileAtomically(target, "new\r\n"));
    EXPECT_EQ(ReadFile(target.string()), "new\r\n");
    EXPECT_TRUE(WriteFileAtomically(target, std::string("with\0NUL\n", 9)));
    EXPECT_EQ(ReadFile(target.string()), std::string("with\0NUL\n", 9));
    EXPECT_EQ(dir.List(), std::vector<std::string>{"map.json"});
  }
}

// Writes of every size, some larger than any buffer, come out as one text; until Commit the target
// keeps its old text and the temporary sits beside it.
TEST(AtomicFile, ManyWritesMakeTheSameBytesAsOne) {
  TempDir dir;
  const fs::path target = dir.path() / "state";
  WriteFile(target.string(), "old");
  std::string expected;
  AtomicFile file;
  ASSERT_TRUE(file.Open(target));
  EXPECT_EQ(file.temp().parent_path(), target.parent_path());
  EXPECT_EQ(file.temp().filename().string().rfind("state.tmp", 0), 0u) << file.temp();
  for (std::size_t size : {0u, 1u, 7u, 8u, 4096u, 65537u, 3u << 20, 5u}) {
    std::string chunk(size, '\0');
    for (std::size_t i = 0; i < size; ++i) chunk[i] = static_cast<char>('a' + (expected.size() + i) % 26);
    expected += chunk;
    ASSERT_TRUE(file.Write(chunk));
  }
  EXPECT_EQ(ReadFile(target.string()), "old");
  EXPECT_EQ(ReadFile(file.temp().string()), expected);
  ASSERT_TRUE(file.Commit());
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(ReadFile(target.string()), expected);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"state"});
}

TEST(AtomicFile, AWriterWithoutCommitLeavesTheTargetAsItWas) {
  TempDir dir;
  const fs::path target = dir.path() / "state";
  WriteFile(target.string(), "old");
  {
    AtomicFile dropped;
    ASSERT_TRUE(dropped.Open(target));
    ASSERT_TRUE(dropped.Write("new"));
  }
  AtomicFile abandoned;
  ASSERT_TRUE(abandoned.Open(target));
  ASSERT_TRUE(abandoned.Write("new"));
  abandoned.Abandon();
  EXPECT_FALSE(abandoned.Commit());
  EXPECT_EQ(ReadFile(target.string()), "old");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"state"});

  // A writer handed on keeps one temporary, which its new holder commits.
  AtomicFile first;
  ASSERT_TRUE(first.Open(target));
  ASSERT_TRUE(first.Write("handed "));
  AtomicFile second(std::move(first));
  first = AtomicFile();
  ASSERT_TRUE(second.Write("on"));
  ASSERT_TRUE(second.Commit());
  EXPECT_EQ(ReadFile(target.string()), "handed on");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"state"});
}

// What sits at the temporary's name beforehand, left by a killed run or planted: a link to a file
// elsewhere (where links can be made) or a plain file goes and is never written through; a folder
// there makes the write fail with the target as it was.
TEST(AtomicFile, WhatSitsAtTheTemporarysNameIsNeverWrittenThrough) {
  TempDir dir, elsewhere;
  const fs::path target = dir.path() / "map.json";
  const fs::path temp = AtomicFile::TempName(target);
  const std::string victim = elsewhere.file("victim");
  WriteFile(victim, "victim");
  for (bool link : {true, false}) {
#ifdef _WIN32
    if (link) continue;
#endif
    if (link)
      fs::create_symlink(victim, temp);
    else
      WriteFile(temp.string(), "left by a killed run");
    ASSERT_TRUE(WriteFileAtomically(target, link ? "new" : "newer"));
    EXPECT_EQ(ReadFile(target.string()), link ? "new" : "newer");
    EXPECT_EQ(ReadFile(victim), "victim");
    EXPECT_EQ(dir.List(), std::vector<std::string>{"map.json"});
  }
  fs::create_directory(temp);
  EXPECT_FALSE(WriteFileAtomically(target, "newest"));
  EXPECT_EQ(ReadFile(target.string()), "newer");
  EXPECT_TRUE(fs::is_directory(temp));
}

// Each fails at Open or at Commit, and leaves the folder as it was.
TEST(AtomicFile, ATargetThatCannotBeWrittenFailsWithNothingLeft) {
  TempDir dir;
  WriteFile(dir.file("plain"), "plain");
  fs::create_directory(dir.path() / "folder");
  fs::create_directory(dir.path() / "locked");
  fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    const char* target;
    bool opens;
  };
  // A folder at the name is refused before anything is made.
  std::vector<Case> cases = {{"missing/map.json", false}, {"plain/map.json", false}, {"folder", false}};
  // A privileged user writes the locked folder all the same: nothing to refuse there.
  const bool locked = !std::ofstream(dir.file("locked/probe"));
  if (locked) cases.push_back({"locked/map.json", false});
  const std::vector<std::string> before = dir.List();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    AtomicFile file;
    EXPECT_EQ(file.Open(dir.path() / c.target), c.opens);
    file.Write("text");
    EXPECT_FALSE(file.Commit());
    EXPECT_FALSE(WriteFileAtomically(dir.path() / c.target, "text"));
    EXPECT_EQ(dir.List(), before);
    EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
    if (locked) {
      EXPECT_TRUE(fs::is_empty(dir.path() / "locked"));
    }
  }
  EXPECT_EQ(ReadFile(dir.file("plain")), "plain");
  fs::permissions(dir.path() / "locked", fs::perms::owner_all);
}

TEST(LogFile, KeepsEachRecordAndIsAlwaysMadeNew) {
  TempDir dir;
  const std::string name = dir.file("journal");
  LogFile log;
  ASSERT_TRUE(log.Create(name));
  ASSERT_TRUE(log.Append("one\n"));
  ASSERT_TRUE(log.Append("two\n"));
  // Each record is in the file while it is still open.
  EXPECT_EQ(ReadFile(name), "one\ntwo\n");
  log.Close();
  EXPECT_FALSE(log.Append("three\n"));
  EXPECT_EQ(ReadFile(name), "one\ntwo\n");

  // Whatever stands at the name already (a file left before, a link) is neither followed nor emptied.
  const std::string victim = dir.file("victim");
  WriteFile(victim, "victim");
  std::vector<std::string> names = {name};
#ifndef _WIN32
  fs::create_symlink(victim, dir.path() / "link");
  names.push_back(dir.file("link"));
#endif
  for (const std::string& taken : names) {
    SCOPED_TRACE(taken);
    EXPECT_FALSE(log.Create(taken));
    EXPECT_FALSE(log.Append("record\n"));
  }
  EXPECT_EQ(ReadFile(name), "one\ntwo\n");
  EXPECT_EQ(ReadFile(victim), "victim");
}

// Only a regular file at the name itself is read, and only up to the limit; the rest is refused
// at once, never followed or waited on.
TEST(OwnFile, IsReadOnlyAsARegularFileOfItsOwn) {
  TempDir dir;
  WriteFile(dir.file("plain"), "0123456789");
  fs::create_directory(dir.path() / "folder");
  using Result = OwnFileText::Result;
  struct Case {
    std::string name;
    std::uint64_t limit;
    Result result;
    std::string text;
  };
  std::vector<Case> cases = {
      {"plain", 10, Result::kRead, "0123456789"},
      {"plain", 9, Result::kRefused, ""},
      {"missing", 10, Result::kMissing, ""},
      {"folder", 10, Result::kRefused, ""},
  };
#ifndef _WIN32
  fs::create_symlink(dir.file("plain"), dir.path() / "link");
  fs::create_symlink(dir.file("nowhere"), dir.path() / "dangling");
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  cases.push_back({"link", 10, Result::kRefused, ""});
  cases.push_back({"dangling", 10, Result::kRefused, ""});
  cases.push_back({"fifo", 10, Result::kRefused, ""});
  cases.push_back({"/dev/zero", 10, Result::kRefused, ""});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.name[0] == '/' ? fs::path(c.name) : dir.path() / c.name;
    const OwnFileText read = ReadOwnFile(path, c.limit);
    EXPECT_EQ(read.result, c.result);
    EXPECT_EQ(read.text, c.text);
    EXPECT_EQ(read.problem.empty(), c.result == Result::kRead || c.result == Result::kMissing);
    EXPECT_EQ(MayWriteOwnFile(path), c.result == Result::kRead || c.result == Result::kMissing || c.limit < 10);
  }
  EXPECT_EQ(ReadOwnFileStart(dir.path() / "plain", 4).text, "0123");
  EXPECT_EQ(ReadOwnFileStart(dir.path() / "plain", 40).text, "0123456789");
}

}  // namespace
}  // namespace velomark
