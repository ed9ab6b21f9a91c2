// The scan of a run's files through a cache held in memory: a file it knows as unchanged is not
// read, whether its record is found near or only further.
#include "stable/scan_project.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/recorder.h"
#include "testing/temp_dir.h"

namespace velomark::stable {
namespace {

namespace fs = std::filesystem;
using velomark::testing::Recorder;
using velomark::testing::TempDir;
using velomark::testing::WriteFile;

// Records by path; found near or, with `near` false, only by Find.
class MemoryCache final : public ScanCache {
 public:
  bool RecordsStats() const override { return true; }
  bool HasRecords() const override { return true; }
  bool FindNear(const PathText& file, std::size_t index, const KnownFile*& found) const override {
    found = near ? Find(file, index) : nullptr;
    return near;
  }
  const KnownFile* Find(const PathText& file, std::size_t) const override {
    auto it = records.find(file);
    return it == records.end() ? nullptr : &it->second;
  }
  const std::vector<HeldStatement>& StatementsOf(const KnownFile& record) const override {
    return statements[record.statementList];
  }
  std::int64_t RecordedAt() const override { return recordedAt; }

  bool near = true;
  std::int64_t recordedAt = INT64_MAX;
  std::map<PathText, KnownFile> records;
  std::vector<std::vector<HeldStatement>> statements;
};

project::ProjectFile Listed(const std::string& path) {
  project::ProjectFile file;
  file.path = fs::path(path).native();
  file.stat = StatFile(file.path);
  return file;
}

std::vector<std::string> Texts(const ScannedFile& file) {
  std::vector<std::string> texts;
  for (const HeldStatement& s : file.statements) texts.push_back(s.text);
  return texts;
}

TEST(ScanProjectTest, AFileTheCacheKnowsAsUnchangedIsNotRead) {
  TempDir dir;
  WriteFile(dir.file("a.c"), "__TRACE(0x40);\n");
  WriteFile(dir.file("b.c"), "__LOG(3, x);\n");
  WriteFile(dir.file("c.h"), "int c;\n");
  project::ProjectFiles files;
  files.headers.push_back(Listed(dir.file("c.h")));
  files.sources.push_back(Listed(dir.file("a.c")));
  files.sources.push_back(Listed(dir.file("b.c")));
  for (bool near : {true, false}) {
    for (bool changed : {false, true}) {
      SCOPED_TRACE(std::string(near ? "near" : "further") + (changed ? ", changed" : ""));
      // The cache's statements differ from the file's: they tell which were taken.
      MemoryCache cache;
      cache.near = near;
      cache.statements.push_back(FindHeldStatements("__TRACE(0x41);\n", false));
      KnownFile& a = cache.records[files.sources[0].path];
      a.stat = *files.sources[0].stat;
      a.stat.size += changed ? 1 : 0;
      a.statementList = 0;
      Recorder output;
      ThreadPool pool(2);
      ScanResult result;
      ASSERT_TRUE(ScanProject(files, dir.path(), cache, pool, output, result)) << output.said;
      ASSERT_EQ(result.size(), 3u);
      EXPECT_EQ(result.candidates[1].unchanged, !changed);
      EXPECT_FALSE(result.candidates[2].unchanged);
      ASSERT_EQ(result.files.size(), 2u) << "c.h holds no statement";
      EXPECT_EQ(result.files[0].relative, "a.c");
      EXPECT_EQ(result.files[0].candidate, 1u);
      EXPECT_EQ(Texts(result.files[0]), std::vector<std::string>{changed ? "__TRACE(0x40)" : "__TRACE(0x41)"});
      EXPECT_EQ(result.files[1].relative, "b.c");
      EXPECT_EQ(Texts(result.files[1]), std::vector<std::string>{"__LOG(3, x)"});
    }
  }
}

// A file last written in the same tick as its record, or later, may have changed after the
// record was made with the stat it has now (a clock of whole seconds, or two): it is read again.
TEST(ScanProjectTest, AFileWrittenAsLateAsItsRecordIsReadAgain) {
  TempDir dir;
  WriteFile(dir.file("a.c"), "__TRACE(0x40);\n");
  project::ProjectFiles files;
  files.sources.push_back(Listed(dir.file("a.c")));
  const std::int64_t written = files.sources[0].stat->modified;
  for (const std::int64_t recordedAt : {written + 1, written, written - 1}) {
    SCOPED_TRACE(recordedAt - written);
    MemoryCache cache;
    cache.recordedAt = recordedAt;
    cache.statements.push_back(FindHeldStatements("__TRACE(0x41);\n", false));
    KnownFile& a = cache.records[files.sources[0].path];
    a.stat = *files.sources[0].stat;
    a.statementList = 0;
    Recorder output;
    ThreadPool pool(1);
    ScanResult result;
    ASSERT_TRUE(ScanProject(files, dir.path(), cache, pool, output, result)) << output.said;
    const bool trusted = recordedAt > written;
    EXPECT_EQ(result.candidates[0].unchanged, trusted);
    ASSERT_EQ(result.files.size(), 1u);
    EXPECT_EQ(Texts(result.files[0]), std::vector<std::string>{trusted ? "__TRACE(0x41)" : "__TRACE(0x40)"});
  }
}

}  // namespace
}  // namespace velomark::stable
