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
  const std::string a = dir.file("a.c");
  WriteFile(a, "int a;\n");
  {
    Journal journal(name);
    journal.Record(a.c_str(), "mexp0001.tmp");
    journal.RecordSwap("b.c", "mexp0002.tmp");
    const std::vector<JournalEntry> entries = ReadJournal(name);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].source + " " + entries[0].temp, a + " mexp0001.tmp");
    ASSERT_TRUE(entries[0].read);
    EXPECT_EQ(entries[0].read->size, 7u);
    EXPECT_TRUE(entries[1].swap);
    EXPECT_TRUE(journal.Close());
    EXPECT_FALSE(fs::exists(name));
  }
  {
    // A source that cannot be stat'ed is never replaced: its backup could not be told from another.
    Journal journal(name);
    EXPECT_THROW(journal.Record(dir.file("gone.c").c_str(), "mexp0001.tmp"), ERROR_CODE);
    EXPECT_TRUE(journal.Close());
  }

  const std::string victim = dir.file("victim");
  WriteFile(victim, "victim");
  fs::create_symlink(victim, name);
  Journal journal(name);
  EXPECT_THROW(journal.Record(a.c_str(), "mexp0001.tmp"), ERROR_CODE);
  EXPECT_EQ(ReadFile(victim), "victim");
  EXPECT_TRUE(fs::is_symlink(name));
}

}  // namespace
}  // namespace velomark::records
