/*
 * Exercises the in-memory file system through its public calls: first reading, writing, seeking
 * and closing, then temporary files, moves, deletes and times. Each test builds its own instance,
 * so handles and the write counter start afresh, but steps within a test depend on the ones
 * before.
 */
#include "testing/memory_file_system.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velomark::testing {
namespace {

std::string ReadAll(MemoryFileSystem& fs, FileHandle file) {
  std::string bytes;
  // The tiny buffer forces several reads: "hello world" arrives as 3, 3, 3 and 2 bytes, and a read
  // of 0 ends the loop.
  char buffer[3];
  std::uint32_t got = 0;
  while (fs.Read(file, buffer, sizeof buffer, &got) && got > 0) bytes.append(buffer, got);
  return bytes;
}

TEST(MemoryFileSystemTest, ReadsWritesAndSeeksLikeAFile) {
  MemoryFileSystem fs;
  fs.Put("a", "hello world");
  FileHandle in = fs.OpenForRead("a", true);
  ASSERT_NE(in, kNoFile);
  EXPECT_EQ(ReadAll(fs, in), "hello world");
  ASSERT_TRUE(fs.Seek(in, 6));
  EXPECT_EQ(ReadAll(fs, in), "world");
  // Starting from a nonzero count proves that the refused write resets it.
  std::uint32_t done = 7;
  EXPECT_FALSE(fs.Write(in, "x", 1, &done)) << "opened for reading";
  EXPECT_EQ(done, 0u);

  FileHandle out = fs.CreateForWrite("b");
  ASSERT_TRUE(fs.Write(out, "abc", 3, &done));
  ASSERT_TRUE(fs.Seek(out, 5));
  ASSERT_TRUE(fs.Write(out, "z", 1, &done));
  // The length is given because the text holds zeros: 3 bytes, a seek to 5 and one more byte make
  // 6, with the gap at 3 and 4.
  EXPECT_EQ(fs.Get("b"), std::string("abc\0\0z", 6));
  char byte;
  EXPECT_FALSE(fs.Read(out, &byte, 1, &done)) << "opened for writing";

  EXPECT_EQ(fs.OpenCount(), 2u);
  EXPECT_TRUE(fs.Close(in));
  EXPECT_TRUE(fs.Close(out));
  EXPECT_FALSE(fs.Close(out));
  EXPECT_EQ(fs.OpenCount(), 0u);
  EXPECT_EQ(fs.OpenForRead("missing", true), kNoFile);
}

TEST(MemoryFileSystemTest, TempFilesMovesAndDeletes) {
  MemoryFileSystem fs;
  fs.Put("/d/f.c", "old");
  char name[kMaxPath] = "/d/";
  FileHandle temp = fs.CreateTempFile(name, "mexp");
  ASSERT_NE(temp, kNoFile);
  EXPECT_EQ(std::strncmp(name, "/d/mexp", 7), 0);
  EXPECT_TRUE(fs.Exists(name));
  char second[kMaxPath] = "/d/";
  FileHandle other = fs.CreateTempFile(second, "mexp");
  ASSERT_NE(other, kNoFile);
  EXPECT_STRNE(name, second);
  fs.Close(temp);
  fs.Close(other);

  // An open file keeps its bytes when its name moves on.
  FileHandle in = fs.OpenForRead("/d/f.c", true);
  EXPECT_FALSE(fs.Move(name, "/d/f.c")) << "Move never replaces";
  EXPECT_TRUE(fs.MoveReplacing("/d/f.c", "/d/f.c.bak"));
  EXPECT_TRUE(fs.Move(name, "/d/f.c"));
  EXPECT_EQ(ReadAll(fs, in), "old");
  fs.Close(in);
  EXPECT_TRUE(fs.Delete(second));
  EXPECT_FALSE(fs.Delete(second));
  EXPECT_EQ(fs.List(), (std::vector<std::string>{"/d/f.c", "/d/f.c.bak"}));
  EXPECT_EQ(fs.Get("/d/f.c.bak"), "old");
  // The temporary file was never written to, so its empty content now stands under this name.
  EXPECT_EQ(fs.Get("/d/f.c"), "");

  FileTime before, after;
  ASSERT_TRUE(fs.GetLastWriteTime("/d/f.c.bak", &before));
  // The moves left the write time alone: it is still 1 from the first Put, the two temporary files
  // took 2 and 3, and this Put takes 4.
  fs.Put("/d/f.c.bak", "new");
  ASSERT_TRUE(fs.GetLastWriteTime("/d/f.c.bak", &after));
  EXPECT_LT(CompareFileTimes(before, after), 0);

  FileInfo info;
  ASSERT_TRUE(fs.GetPathInfo("/d/f.c.bak", &info));
  EXPECT_EQ(info.size, 3u);
  EXPECT_EQ(CompareFileTimes(info.lastWrite, after), 0);
}

}  // namespace
}  // namespace velomark::testing
