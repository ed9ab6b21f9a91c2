// The command as a team uses it: clones that agree, a copied statement, a run over one file that
// sees the whole project, and --check of the map, also of one that an earlier velomark wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_test.h"
#include "records/map_format.h"
#include "records/map_lines.h"
#include "testing/earlier_map.h"

namespace velomark::cli {
namespace {

// A team's repository, with real git: commits, clones and merges as a team makes them.
class Repository {
 public:
  explicit Repository(const fs::path& dir) : dir_(dir) {
    EXPECT_TRUE(Git("init -q -b main") && Git("config user.name Team") && Git("config user.email team@example.com"));
  }
  bool Git(const std::string& args) const {
    return Shell("git -C '" + dir_.string() + "' " + args + " >/dev/null 2>&1");
  }
  bool CommitAll(const std::string& message) const { return Git("add -A") && Git("commit -q -m '" + message + "'"); }

 private:
  fs::path dir_;
};

// Two clones of one commit, whose files have opposite times, give the same files and map: who
// keeps a duplicated ID is the tree's business, not the clock's.
TEST(VelomarkTeam, ClonesOfOneCommitAgreeWhateverTheirFileTimes) {
  Project p;
  p.Write("src/a.c", "void a(void) { __TRACE(0x40); }\n");
  p.Write("src/b.c", "void b(void) { __TRACE(0x40); __TRACE(0); }\n");
  Repository repo(p.root());
  ASSERT_TRUE(repo.CommitAll("duplicate, as a merge leaves it"));
  std::string results[2];
  for (int clone = 0; clone < 2; ++clone) {
    const fs::path dir = p.scratch() / ("clone" + std::to_string(clone));
    ASSERT_TRUE(Shell("git clone -q '" + p.root().string() + "' '" + dir.string() + "'"));
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(dir / "src/a.c", now - std::chrono::hours(clone == 0 ? 2 : 1));
    fs::last_write_time(dir / "src/b.c", now - std::chrono::hours(clone == 0 ? 1 : 2));
    Result r = Velomark(dir, {});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string said = r.out;
    for (std::size_t at; (at = said.find(dir.string())) != std::string::npos;)
      said.replace(at, dir.string().size(), "<clone>");
    results[clone] = ReadFile((dir / "src/a.c").string()) + ReadFile((dir / "src/b.c").string()) +
                     ReadFile((dir / "velomark-ids.json").string()) + said;
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_NE(results[0].find("void a(void) { __TRACE(0x40); }"), std::string::npos) << results[0];
}

// A clone whose git writes CR LF line ends (core.autocrlf, as on Windows) holds the map and the
// header with them: the same map, so that --check passes on the untouched clone and a run writes
// neither.
TEST(VelomarkTeam, AMapCheckedOutWithCrLfIsTheSameMap) {
  Project p;
  p.Write("src/a.c", "void a(void) {\n  __TRACE(0);\n  __LOG(0, 1);\n}\n");
  ASSERT_EQ(Velomark(p.root(), {"--id-header", "trace_map.h"}).status, 0);
  p.Write(".gitignore", "*.bak\n.velomark-last-run\n");
  Repository repo(p.root());
  ASSERT_TRUE(repo.CommitAll("numbered"));
  const fs::path clone = p.scratch() / "clone";
  ASSERT_TRUE(Shell("git -c core.autocrlf=true clone -q '" + p.root().string() + "' '" + clone.string() + "'"));
  const std::string map = ReadFile((clone / "velomark-ids.json").string());
  ASSERT_NE(map.find("\r\n"), std::string::npos) << "git wrote no CR LF here";
  const Result check = Velomark(clone, {"--check", "--id-header", "trace_map.h"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  const auto mapTime = fs::last_write_time(clone / "velomark-ids.json");
  const auto headerTime = fs::last_write_time(clone / "trace_map.h");
  const Result run = Velomark(clone, {"--id-header", "trace_map.h"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile((clone / "velomark-ids.json").string()), map);
  EXPECT_EQ(fs::last_write_time(clone / "velomark-ids.json"), mapTime);
  EXPECT_EQ(fs::last_write_time(clone / "trace_map.h"), headerTime);
}

// A statement copied with its ID, then its original edited: the map says who held the ID, and
// the original keeps it, so that yesterday's captures still decode to it.
TEST(VelomarkTeam, ACopyDoesNotTakeTheOriginalsId) {
  Project p;
  p.Write("src/z.c", "void z(void) { __TRACE(0); }\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  const std::string original = p.Read("src/z.c");
  const std::string id = original.substr(original.find("0x"), 4);
  p.Write("src/a.c", "void copy(void) { __TRACE(" + id + "); }\n");
  p.Write("src/z.c", original + "/* edited */\n");
  Result r = Velomark(p.root(), {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(p.Read("src/z.c"), original + "/* edited */\n");
  EXPECT_EQ(p.Read("src/a.c").find(id), std::string::npos) << p.Read("src/a.c");
  EXPECT_TRUE(ContainsIds(r.out, "src/a.c:1: __TRACE " + id + " is also held by src/z.c:1; this one gets @T.\n"))
      << r.out;
}

// A run over one file reads every file of the project for the IDs it holds, one written by hand
// that no map or object knows included, and writes the map of the whole project.
TEST(VelomarkTeam, ARunOverOneFileSeesTheWholeProject) {
  Project p;
  p.Write("src/hand.c", "void h(void) { __TRACE(0x55); }\n");
  std::string many;
  for (int i = 0; i < 63; ++i) many += "__TRACE(0);\n";
  p.Write("src/many.c", many);
  Result r = Velomark(p.root(), {"src/many.c"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(p.Read("src/hand.c"), "void h(void) { __TRACE(0x55); }\n");
  std::set<int> ids;
  std::istringstream lines(p.Read("src/many.c"));
  for (std::string line; std::getline(lines, line);) ids.insert(std::stoi(line.substr(8), nullptr, 16));
  EXPECT_EQ(ids.size(), 63u);
  EXPECT_EQ(ids.count(0x55), 0u);
  const std::string map = p.Read("velomark-ids.json");
  EXPECT_NE(map.find("\"src/hand.c\""), std::string::npos) << map;
  p.Write("src/more.c", "__TRACE(0);\n");
  Result full = Velomark(p.root(), {"src/more.c"});
  EXPECT_EQ(full.status, 1) << "all 64 IDs are held";
  EXPECT_EQ(p.Read("src/more.c"), "__TRACE(0);\n");
}

// --check fails on a map that is not the one a run would write, one line for each difference,
// and passes with --no-map. Lines that moved are no difference: the map holds none.
TEST(VelomarkTeam, CheckComparesTheMap) {
  Project p;
  p.Write("src/a.c", "void a(void) { __TRACE(0); __LOG(0, v); }\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  ASSERT_EQ(Velomark(p.root(), {"--check"}).status, 0);
  const std::string map = p.Read("velomark-ids.json"), a = p.Read("src/a.c");
  const std::string trace = a.substr(a.find("0x"), 4);
  p.Write("src/a.c", "// moved\n\n" + a);
  Result moved = Velomark(p.root(), {"--check"});
  EXPECT_EQ(moved.status, 0) << moved.out;
  EXPECT_EQ(moved.out.find("velomark-ids.json:"), std::string::npos) << moved.out;
  struct Stale {
    const char* what;
    std::function<void()> make;
    std::string line;
  };
  // The map's element of `trace`, its second line replaced by `second`.
  auto withTrace = [&](const std::string& second) {
    std::string changed = map;
    const std::size_t at =
        changed.find('\n', changed.find("\"id\": " + std::to_string(std::stoi(trace, nullptr, 16)) + ",\n")) + 1;
    changed.replace(at, changed.find('\n', at) - at, "      " + second);
    return changed;
  };
  const std::vector<Stale> cases = {
      {"an entry deleted", [&] { p.Write("velomark-ids.json", withTrace("\"free\": true},")); },
       "velomark-ids.json: src/a.c:1 __TRACE " + trace + " is not in the map"},
      {"an entry of a file that has none",
       [&] {
         p.Write("velomark-ids.json", withTrace("\"file\": \"src/b.c\", \"text\": \"__TRACE(" + trace + ")\"},"));
       },
       "velomark-ids.json: src/b.c __TRACE " + trace + " is in the map but not in the sources"},
      {"the map removed", [&] { fs::remove(p / "velomark-ids.json"); }, "velomark-ids.json: the map is missing"},
      {"conflict markers",
       [&] { p.Write("velomark-ids.json", "<<<<<<< ours\n" + map + "=======\n" + map + ">>>>>>> theirs\n"); },
       "velomark-ids.json: the map has merge conflicts"},
  };
  for (const Stale& stale : cases) {
    SCOPED_TRACE(stale.what);
    p.Write("src/a.c", a);
    p.Write("velomark-ids.json", map);
    stale.make();
    const auto before = Snapshot(p.root());
    Result check = Velomark(p.root(), {"--check"});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find(stale.line), std::string::npos) << check.out;
    EXPECT_EQ(Snapshot(p.root()), before);
    EXPECT_EQ(Velomark(p.root(), {"--check", "--no-map"}).status, 0);
  }
}

// A map of the earlier version, with its lines, counts and fingerprint, that names what a run
// would write passes --check with one line, so that CI does not fail on the day velomark is
// updated; one that names something else fails as any map does. A run rewrites it, keeping its
// retired entries in their order.
TEST(VelomarkTeam, AMapOfTheEarlierVersionPassesTheCheckUntilARunRewritesIt) {
  Project p;
  p.Write("src/a.c", "void a(void) { __TRACE(0); __LOG(0x100, v); }\nvoid b(void) { __TRACE(0); }\n");
  p.Write("src/gone.c", "void g(void) { __TRACE(0); __TRACE(0); }\n");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  fs::remove(p / "src/gone.c");
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  records::IdMap map = records::ParseIdMap(p.Read("velomark-ids.json"), "map");
  ASSERT_EQ(map.retired.size(), 2u);
  records::LocateLines(map.entries, records::ProjectSources(p.root()));
  const std::string now = p.Read("velomark-ids.json");
  p.Write("velomark-ids.json", velomark::testing::EarlierMapText(map));
  Result check = Velomark(p.root(), {"--check"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("\nvelomark-ids.json: the map is in an earlier format; a run rewrites it\n"),
            std::string::npos)
      << check.out;

  records::IdMap other = map;
  other.entries.pop_back();
  p.Write("velomark-ids.json", velomark::testing::EarlierMapText(other));
  check = Velomark(p.root(), {"--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find(" is not in the map\n"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("earlier format"), std::string::npos) << check.out;

  p.Write("velomark-ids.json", velomark::testing::EarlierMapText(map));
  ASSERT_EQ(Velomark(p.root(), {}).status, 0);
  EXPECT_EQ(p.Read("velomark-ids.json"), now);
}

}  // namespace
}  // namespace velomark::cli
