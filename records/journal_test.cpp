// The journal of replacements: its records read back, and it is never written through a link.
#include "records/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/error_code.h"
#include "testing/temp_dir.h"

namespace velomark::records {
namespace {

namespace fs = std::filesystem;
using velomark::testing::ReadFile;
using velomark::testing::TempDir;
using velomark::testing::WriteFile;

TEST(Journal, RecordsReadBackAndALinkAtItsNameIsNotFollowed) {
  TempDir dir;
  const fs::path name = dir.path() / ".velomark-journal";
  {
    Journal journal(name);
    journal.Record("a.c", "mexp0001.tmp");
    journal.RecordSwap("b.c", "mexp0002.tmp");
    const std::vector<JournalEntry> entries = ReadJournal(name);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].source + " " + entries[0].temp, "a.c mexp0001.tmp");
    EXPECT_TRUE(entries[1].swap);
    EXPECT_TRUE(journal.Close());
    EXPECT_FALSE(fs::exists(name));
  }

  const std::string victim = dir.file("victim");
  WriteFile(victim, "victim");
  fs::create_symlink(victim, name);
  Journal journal(name);
  EXPECT_THROW(journal.Record("a.c", "mexp0001.tmp"), ERROR_CODE);
  EXPECT_EQ(ReadFile(victim), "victim");
  EXPECT_TRUE(fs::is_symlink(name));
}

}  // namespace
}  // namespace velomark::records
