// The plan over projects held in memory: their texts scanned, their IDs planned, no disk touched.
#include "stable/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velomark::stable {
namespace {

// A file of the project as its text; the plan gets the statements a scan of it finds.
struct Source {
  std::string relative;
  std::string text;
  bool writable = true;
};

// A project planned: what each file holds, the plan, and the lines a run says of it.
class Planned {
 public:
  explicit Planned(std::vector<Source> sources, const Reservations& reserved = {}, const Claims& claims = {},
                   bool dryRun = false)
      : sources_(std::move(sources)) {
    for (const Source& source : sources_) statements_.push_back(FindHeldStatements(source.text, false));
    for (std::size_t f = 0; f < sources_.size(); ++f)
      files_.push_back({sources_[f].relative, statements_[f], sources_[f].writable});
    plan = PlanIds(files_, reserved, claims);
    for (const NewId& given : plan.given) said += NewIdLine(files_, given, dryRun);
  }
  Planned(const Planned&) = delete;
  Planned& operator=(const Planned&) = delete;

  // What the file holds after the run.
  const std::vector<int>& Ids(const std::string& relative) const { return plan.ids[Index(relative)]; }
  bool Changes(const std::string& relative) const { return plan.changes[Index(relative)]; }

  Plan plan;
  std::string said;

 private:
  std::size_t Index(const std::string& relative) const {
    auto it = std::find_if(sources_.begin(), sources_.end(), [&](const Source& s) { return s.relative == relative; });
    return static_cast<std::size_t>(it - sources_.begin());
  }

  std::vector<Source> sources_;
  std::vector<std::vector<HeldStatement>> statements_;
  std::vector<FileToPlan> files_;
};

// The first path keeps the ID, whatever order the files come in (and the plan is given no times
// at all): every clone of the tree gives the same.
TEST(PlanTest, ACopiedIdStaysWithTheFirstPathWhateverTheOrder) {
  const Source first{"new.c", "__TRACE(0x40);\n"}, second{"old.c", "x;\n__TRACE(0x40);\n"};
  int moved = kNoId;
  for (const std::vector<Source>& sources : {std::vector<Source>{first, second}, std::vector<Source>{second, first}}) {
    Planned p(sources);
    EXPECT_EQ(p.Ids("new.c"), std::vector<int>{0x40});
    EXPECT_FALSE(p.Changes("new.c"));
    ASSERT_EQ(p.Ids("old.c").size(), 1u);
    const int id = p.Ids("old.c")[0];
    EXPECT_NE(id, 0x40);
    EXPECT_TRUE(p.Changes("old.c"));
    EXPECT_EQ(p.said, "old.c:2: __TRACE 0x40 is also held by new.c:1; this one gets " + IdText(id) + ".\n");
    if (moved != kNoId) {
      EXPECT_EQ(id, moved) << "the order changed the plan";
    }
    moved = id;
    EXPECT_EQ(p.plan.summary.numberedStatements, 1);
    EXPECT_EQ(p.plan.summary.unchangedStatements, 1);
    EXPECT_EQ(p.plan.summary.trace.inUse, 2);
  }
}

// A new statement's ID is an even pick among the free ones, however the used ones cluster: with
// all but a few __TRACE IDs held in long runs, statements added one at a time, each in a project
// of its own, spread over every free ID. A pick that slid from the hash to the next free ID would
// give the one after the longest used run most of them.
TEST(PlanTest, NewIdsAreEvenPicksAmongTheFreeOnes) {
  const std::vector<int> free = {0x50, 0x51, 0x5a, 0x74, 0x75, 0x7e};
  Reservations reserved;
  for (int id = RangeOf(SK_TRACE).first; id <= RangeOf(SK_TRACE).last; ++id)
    if (std::find(free.begin(), free.end(), id) == free.end()) reserved.trace[id] = "lib.a";
  std::vector<int> picks(kIdSlots);
  constexpr int kAdded = 600;
  for (int n = 0; n < kAdded; ++n) {
    Planned p({{"src/f" + std::to_string(n) + ".c", "__TRACE(0);\n"}}, reserved);
    ASSERT_EQ(p.plan.given.size(), 1u);
    ++picks[p.plan.given[0].id];
  }
  for (int id : free) {
    // 100 expected of each; a slide would give 0x50 and 0x74 most of the 600.
    EXPECT_GT(picks[id], 60) << IdText(id);
    EXPECT_LT(picks[id], 140) << IdText(id);
  }
}

// The statement the previous map gives an ID to keeps it, whatever comes first: in the map's
// file, the one of the same text nearest the map's line (which may have moved since).
TEST(PlanTest, ThePreviousMapDecidesWhoKeepsAnId) {
  Claims claims;
  claims.trace[0x40].push_back({"b.c", 1, "__TRACE(0x40)"});
  claims.log[0x5].push_back({"b.c", 6, "__LOG(0x5, v)"});
  Planned p({{"a.c", "__TRACE(0x40);\n"}, {"b.c", "__TRACE(0x40);\nx;\n__LOG(0x5, v);\nx;\n__LOG(0x5, v);\n"}}, {},
            claims);
  ASSERT_FALSE(p.plan.exhausted);
  ASSERT_EQ(p.Ids("a.c").size(), 1u);
  EXPECT_NE(p.Ids("a.c")[0], 0x40);
  const std::vector<int>& b = p.Ids("b.c");
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0], 0x40);
  EXPECT_NE(b[1], 0x5);
  EXPECT_EQ(b[2], 0x5);
  EXPECT_NE(p.said.find("a.c:1: __TRACE 0x40 is also held by b.c:1; this one gets "), std::string::npos) << p.said;
  EXPECT_NE(p.said.find("b.c:3: __LOG 0x5 is also held by b.c:5; this one gets "), std::string::npos) << p.said;
}

// Claims on one ID, as a merge leaves them, are heard in one order whatever order the map lists
// them in: the one the main line holds, then the one committed first, then the first by path. The
// one that moves is told why.
TEST(PlanTest, ContestedClaimsAreSettledByTheirRankNotTheMapsOrder) {
  struct Case {
    const char* what;
    Claim b, c;
    const char* keeper;
    const char* why;  // what the line says of the keeper, after its place
  };
  const Claim b{"b.c", 1, "__TRACE(0x41)"}, c{"c.c", 1, "__TRACE(0x41)"};
  auto ranked = [](Claim claim, bool onMainLine, std::int64_t committed) {
    claim.onMainLine = onMainLine;
    claim.committed = committed;
    return claim;
  };
  const std::vector<Case> cases = {
      {"neither ranked", b, c, "b.c", ""},
      {"c committed first", ranked(b, false, 2000), ranked(c, false, 1000), "c.c", ", whose entry was committed first"},
      {"c never committed", ranked(b, false, 2000), c, "b.c", ", whose entry was committed first"},
      {"c on the main line", ranked(b, false, 1000), ranked(c, true, 2000), "c.c", "on the main line"},
      {"both on it, b first", ranked(b, true, 1000), ranked(c, true, 2000), "b.c", ", whose entry was committed first"},
      {"the same second", ranked(b, false, 1000), ranked(c, false, 1000), "b.c", ""},
  };
  for (const Case& k : cases)
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (reversed ? ", the map's order reversed" : ""));
      Claims claims;
      claims.trace[0x41] = reversed ? std::vector<Claim>{k.c, k.b} : std::vector<Claim>{k.b, k.c};
      Planned p({{"b.c", "__TRACE(0x41);\n"}, {"c.c", "__TRACE(0x41);\n"}}, {}, claims);
      const std::string keeper = k.keeper, mover = keeper == "b.c" ? "c.c" : "b.c";
      EXPECT_EQ(p.Ids(keeper), std::vector<int>{0x41});
      ASSERT_EQ(p.plan.given.size(), 1u);
      const std::string held = std::string(k.why) == "on the main line"
                                   ? " is held on the main line by " + keeper + ":1"
                                   : " is also held by " + keeper + ":1" + k.why;
      EXPECT_EQ(p.said, mover + ":1: __TRACE 0x41" + held + "; this one gets " + IdText(p.plan.given[0].id) + ".\n");
    }
  Claims claims;
  claims.trace[0x41] = {b, ranked(c, true, 1000)};
  Planned dry({{"b.c", "__TRACE(0x41);\n"}, {"c.c", "__TRACE(0x41);\n"}}, {}, claims, true);
  EXPECT_NE(dry.said.find("b.c:1: __TRACE 0x41 is held on the main line by c.c:1; this one would get "),
            std::string::npos)
      << dry.said;
}

// __LOG(0, ...) that no map entry names holds the placeholder, as __TRACE(0) holds none: it gets a
// number and no line says that another holds 0. One that the map names, held or retired, keeps it.
// A new statement gets 0 only when no other ID is free.
TEST(PlanTest, ALogThatHoldsZeroUnnamedIsAPlaceholder) {
  const std::vector<Source> sources = {{"a.c", "__LOG(0, a); __LOG(0, b);\n"}, {"b.c", "__LOG(0, c);\n"}};
  Planned fresh(sources);
  EXPECT_EQ(fresh.said, "");
  EXPECT_EQ(fresh.plan.given.size(), 3u);
  for (const char* file : {"a.c", "b.c"})
    for (int id : fresh.Ids(file)) EXPECT_NE(id, 0) << file;
  EXPECT_EQ(fresh.plan.summary.numberedStatements, 3);
  EXPECT_EQ(Planned(sources, {}, {}, true).said.find("also held"), std::string::npos);

  for (bool retired : {false, true}) {
    SCOPED_TRACE(retired ? "named as retired" : "named as held");
    Claims claims;
    (retired ? claims.namedZero : claims.log[0]).push_back({"b.c", 1, "__LOG(0, c)"});
    Planned named(sources, {}, claims);
    EXPECT_EQ(named.Ids("b.c"), std::vector<int>{0});
    EXPECT_EQ(named.said, "");
    EXPECT_EQ(named.plan.summary.unchangedStatements, 1);
  }

  Reservations reserved;
  for (int id = 1; id < kIdSlots; ++id)
    if (id != 0x33) reserved.log[id] = "lib.a";
  EXPECT_EQ(Planned({{"a.c", "__LOG(0x200, v);\n"}}, reserved).Ids("a.c"), std::vector<int>{0x33});
  reserved.log[0x33] = "lib.a";
  EXPECT_EQ(Planned({{"a.c", "__LOG(0x200, v);\n"}}, reserved).Ids("a.c"), std::vector<int>{0});
}

// An ID that the previous map names (retired, or its statement just deleted) is given again only
// when no other is free, and then the one named first (retired longest ago) first.
TEST(PlanTest, IdsTheMapNamesComeBackOnlyWhenNoOtherIsFree) {
  Claims claims;
  for (int id = 0x40; id < 0x80; ++id) claims.namedTrace.push_back(id == 0x40 ? 0x7f : id == 0x7f ? 0x40 : id);
  claims.namedTrace.erase(claims.namedTrace.begin() + 5);  // 0x45 is free
  EXPECT_EQ(Planned({{"a.c", "__TRACE(0);\n"}}, {}, claims).Ids("a.c"), std::vector<int>{0x45});

  claims.namedTrace.push_back(0x45);
  Reservations reserved;
  reserved.trace[0x7f] = "build/b.o";  // named first, but held
  EXPECT_EQ(Planned({{"a.c", "__TRACE(0); __TRACE(0);\n"}}, reserved, claims).Ids("a.c"),
            (std::vector<int>{0x41, 0x42}));
}

TEST(PlanTest, ReservedIdsAreAvoidedAndNamed) {
  Reservations reserved;
  reserved.trace[0x40] = "build/b.o";
  reserved.trace[0x41] = "build/b.o";
  Planned p({{"a.c", "__TRACE(0x40); __LOG(3, x); __TRACE();\n"}}, reserved);
  const std::vector<int>& ids = p.Ids("a.c");
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[1], 3);
  for (int id : {ids[0], ids[2]}) EXPECT_GT(id, 0x41);
  EXPECT_NE(ids[0], ids[2]);
  EXPECT_NE(p.said.find("a.c:1: __TRACE 0x40 is also held by build/b.o; this one gets " + IdText(ids[0]) + ".\n"),
            std::string::npos);
  EXPECT_EQ(p.plan.summary.trace.inUse, 4);
  EXPECT_EQ(p.plan.summary.log.inUse, 1);
}

// A file the run may not write keeps what it holds, a second holder of an ID and a placeholder
// included, and the others avoid its IDs.
TEST(PlanTest, AFileThatMayNotBeWrittenKeepsWhatItHolds) {
  Planned p({{"a.c", "__TRACE(0x40); __TRACE(0x40); __TRACE(0);\n", false}, {"b.c", "__TRACE(0x40); __TRACE(0);\n"}});
  EXPECT_EQ(p.Ids("a.c"), (std::vector<int>{0x40, 0x40, kNoId}));
  EXPECT_FALSE(p.Changes("a.c"));
  const std::vector<int>& b = p.Ids("b.c");
  ASSERT_EQ(b.size(), 2u);
  EXPECT_NE(b[0], 0x40);
  EXPECT_NE(b[1], 0x40);
  EXPECT_NE(b[0], b[1]);
}

// Out of IDs, the plan names the kind and the file of the first statement left over.
TEST(PlanTest, RunningOutNamesTheKindAndTheFile) {
  std::string many;
  for (int i = 0; i < 40; ++i) many += "__TRACE();\n";
  Planned p({{"b.c", many}, {"a.c", many}});
  ASSERT_TRUE(p.plan.exhausted);
  EXPECT_EQ(p.plan.exhausted->kind, SK_TRACE);
  EXPECT_EQ(p.plan.exhausted->file, 0u) << "b.c, after a.c's 40";
}

}  // namespace
}  // namespace velomark::stable
