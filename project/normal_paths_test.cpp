// NormalPaths, which resolves each folder once, names every file as NormalPath does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "project/normal_paths.h"
#include "testing/temp_dir.h"

namespace velomark::project {
namespace {

namespace fs = std::filesystem;

// A path with nothing after its root comes back as the root alone. In "//./..//" the dots fall
// away first, since ".." at the root leads nowhere.
TEST(NormalPaths, SlashesAloneAreTheRoot) {
  for (const char* path : {"/", "//", "///", "/////", "//./..//"}) EXPECT_EQ(AbsoluteNormal(path), "/") << path;
}

TEST(NormalPaths, AgreeWithNormalPath) {
  velomark::testing::TempDir scratch;
  const fs::path root = scratch.path();
  fs::create_directories(root / "real/sub");
  velomark::testing::WriteFile((root / "real/a.c").string(), "");
  velomark::testing::WriteFile((root / "real/sub/b.c").string(), "");
  // Link targets are relative to the folder that holds the link: "real" is found in the root, and
  // "sub/b.c" below in real.
  fs::create_directory_symlink("real", root / "folderlink");
  fs::create_symlink("sub/b.c", root / "real/filelink.c");
  fs::create_symlink("gone.c", root / "real/dangling.c");

  const std::string cases[] = {
      "real/a.c",
      "real//a.c",
      "real/./sub/../a.c",
      "folderlink/a.c",
      "folderlink/sub/b.c",
      "real/filelink.c",
      "folderlink/filelink.c",
      "real/dangling.c",
      "real/missing.c",
      "missing/dir/x.c",
      "real/sub/",
      "real/sub/..",
      "folderlink",
      "real/sub/b.c",
  };
  // One object for both rounds, as its memory of files and folders is what the second round tests.
  NormalPaths normal;
  for (int round = 0; round < 2; ++round) {  // the second round answers from what the first learnt
    for (const std::string& given : cases) {
      const fs::path path = root / given;
      EXPECT_EQ(normal(path), NormalPath(path).native()) << given;
    }
  }

  // A folder search hands over its entries as they are.
  NormalPaths searched;
  // A fresh object, so that these answers come through the overload for entries and not from paths
  // asked for before.
  for (const fs::directory_entry& entry : fs::directory_iterator(root / "real"))
    EXPECT_EQ(searched(entry), NormalPath(entry.path()).native()) << entry.path();
  // Held against a spelt-out target, so that a mistake shared with NormalPath would show. The root
  // is made canonical because the temporary folder may itself lie behind a symlink.
  EXPECT_EQ(searched(root / "real/filelink.c"), (fs::canonical(root) / "real/sub/b.c").native());
}

}  // namespace
}  // namespace velomark::project
