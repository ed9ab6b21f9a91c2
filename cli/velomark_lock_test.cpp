// One run at a time per project: the project lock, held and waited for.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_test.h"

namespace velomark::cli {
namespace {

TEST(VelomarkLock, OneRunAtATimePerProject) {
  Project p;
  p.Write("a.c", "__TRACE(0);\n");
  // flock belongs to the open file description, so the lock lasts until its last descriptor is
  // closed. O_CLOEXEC keeps a started program from inheriting one, which would hold the lock past
  // close(held).
  int held = open(p.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  Result refused = Velomark(p.root(), {"--no-wait"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("another run"), std::string::npos) << refused.err;
  EXPECT_EQ(p.Read("a.c"), "__TRACE(0);\n");
  // The lock has to be let go from a second thread, since the call below returns only once the run
  // that waits for it is over.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close(held);
  });
  Result waited = Velomark(p.root(), {});
  release.join();
  EXPECT_EQ(waited.status, 0);
  EXPECT_EQ(waited.err, "velomark: waiting for another run in " + p.root().string() + " to finish\n");
  EXPECT_TRUE(MatchesIds(p.Read("a.c"), "__TRACE(@T);\n"));
}

TEST(VelomarkLock, RunsStartedTogetherAllSucceed) {
  Project p;
  // All 120 files start with the same ID, so at most one can keep it.
  for (int i = 0; i < 120; ++i) p.Write("f" + std::to_string(i) + ".c", "__LOG(200, x);\n");
  std::vector<std::thread> runs;
  std::vector<Result> results(4);
  // i is captured by value, so each thread fills its own element of results, which is sized
  // beforehand.
  for (int i = 0; i < 4; ++i) runs.emplace_back([&, i] { results[i] = Velomark(p.root(), {}); });
  for (std::thread& run : runs) run.join();
  for (const Result& r : results) EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::set<std::string> ids;
  // A file holds one statement, so two equal texts mean a shared ID.
  for (int i = 0; i < 120; ++i) ids.insert(p.Read("f" + std::to_string(i) + ".c"));
  EXPECT_EQ(ids.size(), 120u) << "an ID given twice";
}

}  // namespace
}  // namespace velomark::cli
