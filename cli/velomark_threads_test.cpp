// -j changes how a run is done, never what it gives.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "cli/cli_test.h"

namespace velomark::cli {
namespace {

// Both projects get the same 200 files, and the fixed seed makes them the same on each run of the
// test.
TEST(VelomarkThreads, TheThreadCountChangesNothing) {
  Project one, many;
  std::mt19937 random(99);
  for (int i = 0; i < 200; ++i) {
    std::string text;
    // The bound is drawn anew on each turn and is at most 2, so a file holds none, one or two
    // statements.
    for (int s = 0; s < static_cast<int>(random() % 3); ++s)
      text += "__LOG(" + std::to_string(random() % 200) + ", x);\n";
    for (Project* p : {&one, &many}) {
      p->Write("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".c", text);
      fs::last_write_time(*p / ("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".c"),
                          fs::file_time_type::clock::now() - std::chrono::seconds(1000 - i % 13));
    }
  }
  Result a = Velomark(one.root(), {"-j", "1"});
  Result b = Velomark(many.root(), {"-j", "8"});
  EXPECT_EQ(a.status, b.status);
  std::string outA = a.out, outB = b.out;
  // Scratch paths differ between the projects, so both roots are replaced before comparing. The
  // inner loop ends because ROOT holds no root path.
  for (auto* out : {&outA, &outB}) {
    for (const std::string& root : {one.root().string(), many.root().string()}) {
      for (std::size_t at; (at = out->find(root)) != std::string::npos;) out->replace(at, root.size(), "ROOT");
    }
  }
  EXPECT_EQ(outA, outB);
  EXPECT_EQ(Texts(one.root()), Texts(many.root()));
}

}  // namespace
}  // namespace velomark::cli
