// The journal of a killed run, healed by the next.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/cli_test.h"

namespace velomark::cli {
namespace {

TEST(VelomarkJournal, AKilledRunIsHealedByTheNextAndOnlyWhatItNames) {
  Project p;
  p.Write("a.c.bak", "__TRACE(0);\n");  // a.c was between its two moves
  p.Write("mexp1234.tmp", "__TRACE(0x40);\n");
  p.Write("deleted.c.bak", "__TRACE(0);\n");  // the user's own deletion: no journal names it
  p.Write(".velomark-journal", "velomark-journal 1\n" + JournalField((p / "a.c").string()) + " " +
                                   JournalField((p / "mexp1234.tmp").string()) + "\n12:cut short");
  const auto before = Snapshot(p.root());
  Result check = Velomark(p.root(), {"--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("An interrupted run left"), std::string::npos) << check.out;
  EXPECT_EQ(Snapshot(p.root()), before) << "--check healed";

  Result r = Velomark(p.root(), {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Put back " + (p / "a.c").string() + " from " + (p / "a.c").string() + ".bak"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Healed 2 files of an interrupted run."), std::string::npos) << r.out;
  EXPECT_TRUE(MatchesIds(p.Read("a.c"), "__TRACE(@T);\n"));
  EXPECT_FALSE(fs::exists(p / "mexp1234.tmp"));
  EXPECT_FALSE(fs::exists(p / "deleted.c"));
  EXPECT_FALSE(fs::exists(p / ".velomark-journal"));
}

}  // namespace
}  // namespace velomark::cli
