// Last-write times mean the same on both platforms: ordered, and counted in 100 ns ticks, alike.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace velomark {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(FileTimeTest, OrdersAndCountsAcrossTheSecond) {
  struct Case {
    FileTime a, b;
    int order;
    std::int64_t ticksOfA;
  };
  // No value finer than 100 ns: Windows keeps none.
  const Case cases[] = {
      {{5, 0}, {5, 0}, 0, 50000000},
      {{5, 999999900}, {6, 0}, -1, 59999999},
      {{6, 100}, {6, 0}, 1, 60000001},
      {{13390000000, 123456700}, {13390000000, 123456800}, -1, 133900000001234567},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a.seconds) + "." + std::to_string(c.a.nanoseconds));
    EXPECT_EQ(Sign(CompareFileTimes(c.a, c.b)), c.order);
    EXPECT_EQ(Sign(CompareFileTimes(c.b, c.a)), -c.order);
    EXPECT_EQ(Ticks100ns(c.a), c.ticksOfA);
  }
}

TEST(FileTimeTest, TheSystemGivesSecondsSinceItsEpoch) {
#ifdef _WIN32
  constexpr std::int64_t kUnixEpoch = 11644473600;  // 1970 in seconds since 1601
#else
  constexpr std::int64_t kUnixEpoch = 0;
#endif
  // A name of its own: other runs may share the temporary folder.
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("velomark_file_time_" + std::to_string(std::random_device()()) + ".txt");
  std::ofstream(file) << "text";
  const std::string path = file.string();
  FileTime byPath;
  FileInfo info, opened;
  ASSERT_TRUE(SystemFileSystem().GetLastWriteTime(path.c_str(), &byPath));
  ASSERT_TRUE(SystemFileSystem().GetPathInfo(path.c_str(), &info));
  const FileHandle in = SystemFileSystem().OpenForRead(path.c_str(), false);
  ASSERT_NE(in, kNoFile);
  EXPECT_TRUE(SystemFileSystem().GetFileInfo(in, &opened));
  SystemFileSystem().Close(in);
  std::filesystem::remove(file);

  EXPECT_EQ(CompareFileTimes(byPath, info.lastWrite), 0);
  EXPECT_EQ(CompareFileTimes(byPath, opened.lastWrite), 0);
  // Written a moment ago; a day either way allows for any clock the test machine keeps.
  EXPECT_NEAR(static_cast<double>(byPath.seconds - kUnixEpoch), static_cast<double>(std::time(nullptr)), 86400.0);
  EXPECT_GE(byPath.nanoseconds, 0);
  EXPECT_LT(byPath.nanoseconds, 1000000000);
#ifdef _WIN32
  EXPECT_EQ(byPath.nanoseconds % 100, 0);
#endif
}

}  // namespace
}  // namespace velomark
