// Finding a map's statements in their sources: by kind and text, and only below the project.
#include "records/map_lines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "testing/temp_dir.h"

namespace velomark::records {
namespace {

TEST(LocateLines, FindsEachStatementByKindAndText) {
  const std::map<std::string, std::string> files = {
      {"a.c", "int x;\n__TRACE(0x41);\n\n__LOG(0x41, x);\n__TRACE(0x42);\n"},
      {"s.s", "  nop\n  __TRACE 0x43\n"},
  };
  SourceReader read = [&](const std::string& file) -> std::optional<std::string> {
    auto it = files.find(file);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  std::vector<MapEntry> entries = {
      {SK_TRACE, 0x42, "a.c", 0, "__TRACE(0x42)"},    {SK_LOG, 0x41, "a.c", 0, "__LOG(0x41, x)"},
      {SK_TRACE, 0x41, "a.c", 0, "__TRACE(0x41)"},    {SK_TRACE, 0x43, "s.s", 0, "__TRACE 0x43"},
      {SK_TRACE, 0x44, "a.c", 0, "__TRACE(0x44)"},  // edited away since
      {SK_TRACE, 0x45, "gone.c", 0, "__TRACE(0x45)"}, {SK_TRACE, 0x46, "a.c", 7, "__TRACE(0x46)"},
  };
  // The first four entries count. 0x44 has no matching text, gone.c gives no data, and 0x46 is
  // passed over because its line is already 7.
  EXPECT_EQ(LocateLines(entries, read), 4u);
  EXPECT_EQ(entries[0].line, 5u);
  EXPECT_EQ(entries[1].line, 4u);
  EXPECT_EQ(entries[2].line, 2u);
  EXPECT_EQ(entries[3].line, 2u);
  EXPECT_EQ(entries[4].line, 0u);
  EXPECT_EQ(entries[5].line, 0u);
  EXPECT_EQ(entries[6].line, 7u);  // a known line stays
}

// Two statements of one text (as after a merge) take their lines in the order of their IDs.
TEST(LocateLines, SharedTextsTakeTheirLinesInTurn) {
  SourceReader read = [](const std::string&) { return std::optional<std::string>("__TRACE(0x41);\n__TRACE(0x41);\n"); };
  std::vector<MapEntry> entries = {{SK_TRACE, 0x41, "a.c", 0, "__TRACE(0x41)"},
                                   {SK_TRACE, 0x41, "a.c", 0, "__TRACE(0x41)"}};
  EXPECT_EQ(LocateLines(entries, read), 2u);
  // Both entries have ID 0x41, so the sort leaves their order open and only the sum is fixed: 1 +
  // 2. Were one statement taken twice, it would be 2 or 4.
  EXPECT_EQ(entries[0].line + entries[1].line, 3u);
}

TEST(ProjectSources, ReadsOnlyFilesBelowTheProjectWithoutLinks) {
  testing::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path project = dir.path() / "p";
  fs::create_directories(project / "src");
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // anything reads it.
  std::ofstream(project / "src" / "a.c") << "__TRACE(0x41);\n";
  std::ofstream(dir.path() / "outside.c") << "__TRACE(0x42);\n";
  std::error_code ec;
  fs::create_directory_symlink(project / "src", project / "linked", ec);
  // Tried only after the first link succeeded, since a success here would clear the earlier error
  // and hide the need to skip.
  if (!ec) fs::create_symlink(project / "src" / "a.c", project / "link.c", ec);
  if (ec) GTEST_SKIP() << "no links here";
  const SourceReader read = ProjectSources(project);
  // Shows that the target itself can be read, so the refusals of linked/a.c and link.c below come
  // from the links.
  EXPECT_EQ(read("src/a.c"), std::optional<std::string>("__TRACE(0x41);\n"));
  const std::vector<std::string> refused = {"../outside.c",
                                            "src/../../outside.c",
                                            "linked/a.c",
                                            "link.c",
                                            "src",
                                            "missing.c",
                                            (dir.path() / "outside.c").string()};
  for (const std::string& name : refused) EXPECT_EQ(read(name), std::nullopt) << name;
}

}  // namespace
}  // namespace velomark::records
