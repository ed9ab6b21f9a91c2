// The files a search finds come in path order, as the numbering's order of files depends on it.
#include "project/project_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_dir.h"

namespace velomark::project {
namespace {

namespace fs = std::filesystem;

// Runs the project search over small trees written to a temporary directory, and the path set over
// entries built in memory. Each search test writes its files first, then calls CollectProjectFiles
// and checks the headers and the sources as separate lists. Paths turns a list into filesystem
// paths, which compare component by component, so the order tested is not that of the raw strings.
std::vector<fs::path> Paths(const std::vector<ProjectFile>& files) {
  std::vector<fs::path> paths;
  for (const ProjectFile& file : files) paths.emplace_back(file.path);
  return paths;
}

TEST(ProjectFiles, ASearchGivesItsFilesInPathOrder) {
  velomark::testing::TempDir scratch;
  const fs::path root = scratch.path();
  // Names that sort differently as bytes, as whole paths and component by component.
  for (const char* name : {"a.c", "a/b.c", "a b.c", "a-b.c", "a0.c", "A.c", "a.c.d/x.c", "ab/c.c", "\xc3\xa9.c",
                           "a/z/y.c", "a/b0.c", "a/b/c.c", "a/b.h", "a.h", "a/b/a.h", "z/a.h"}) {
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name) << "int x;\n";
  }
  // The second request names a folder and then its parent, so what lies under `a` is reachable
  // twice; the counts below hold only if each file is listed once.
  for (std::vector<fs::path> given : {std::vector<fs::path>{root}, std::vector<fs::path>{root / "a", root}}) {
    FileRequest request;
    request.paths = given;
    request.stat = true;
    ProjectFiles files = CollectProjectFiles(request);
    for (const auto* list : {&files.headers, &files.sources}) {
      std::vector<fs::path> paths = Paths(*list), sorted = paths;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(paths, sorted);
      for (const ProjectFile& file : *list) EXPECT_TRUE(file.stat) << file.path;
    }
    EXPECT_EQ(files.headers.size(), 4u);
    // a.c and A.c count as two of the twelve, which takes a file system that tells case apart.
    EXPECT_EQ(files.sources.size(), 12u);
  }
}

TEST(ProjectFiles, APoolListsFoldersToTheSameResult) {
  velomark::testing::TempDir scratch;
  const fs::path root = scratch.path();
  for (const char* name : {"a/b/c/d.c", "a/b/e.h", "a/f.c", "g/h/i.c", "g/j.c", "k.c", "l/m/n/o/p.h", "build/q.c"}) {
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name) << "int x;\n";
  }
  fs::create_symlink("a/f.c", root / "g/link.c");
  auto collect = [&](velomark::ThreadPool* pool) {
    FileRequest request;
    request.paths = {root};
    request.buildFolder = root / "build";
    request.pool = pool;
    return CollectProjectFiles(request);
  };
  const ProjectFiles alone = collect(nullptr);
  velomark::ThreadPool pool(4);
  const ProjectFiles pooled = collect(&pool);
  for (auto [a, b] : {std::pair{&alone.headers, &pooled.headers}, std::pair{&alone.sources, &pooled.sources}}) {
    // Ends the test on a difference in length, as the loop indexes both lists by the size of the
    // first.
    ASSERT_EQ(a->size(), b->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
      EXPECT_EQ((*a)[i].path, (*b)[i].path);
      EXPECT_EQ((*a)[i].Key(), (*b)[i].Key());
    }
  }
  EXPECT_EQ(alone.headers.size(), 2u);
  // build/q.c is not among the five, as the build folder is not searched.
  EXPECT_EQ(alone.sources.size(), 5u);
}

TEST(ProjectFiles, APathSetHoldsPathsOrKeys) {
  std::vector<ProjectFile> files;
  for (int i = 0; i < 100; ++i) {
    ProjectFile& file = files.emplace_back();
    file.path = "/p/src/f" + std::to_string(i) + ".c";
    // Files 0, 3, 6 and so on to 99 get a key of their own; for the others Key() falls back to the
    // path. So the set of keys knows file 3 only as /q/f3.c, but file 4 as /p/src/f4.c.
    if (i % 3 == 0) file.key = std::make_unique<const PathText>("/q/f" + std::to_string(i) + ".c");
  }
  const PathSet paths(files, false), keys(files, true);
  EXPECT_TRUE(paths.contains("/p/src/f0.c"));
  EXPECT_TRUE(paths.contains("/p/src/f99.c"));
  EXPECT_FALSE(paths.contains("/q/f0.c"));
  EXPECT_FALSE(paths.contains("/p/src/f100.c"));
  EXPECT_TRUE(keys.contains("/q/f3.c"));
  EXPECT_TRUE(keys.contains("/p/src/f4.c"));
  EXPECT_FALSE(keys.contains("/p/src/f3.c"));
  // With no files at all, a lookup must still end and find nothing.
  EXPECT_FALSE(PathSet({}, false).contains("/p"));
}

}  // namespace
}  // namespace velomark::project
