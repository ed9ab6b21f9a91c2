// The whole step with up-to-date objects: their IDs are kept, and anything wrong with an object
// only means that its source is numbered afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "testing/object_builder.h"
#include "testing/step_test_project.h"

namespace {

namespace fs = std::filesystem;
using velomark::testing::CoffBuilder;
using velomark::testing::ElfBuilder;
using velomark::testing::ReadFile;
using velomark::testing::Widen;
using velomark::testing::WriteFile;

const std::string& kStart = velomark::testing::kStartMessage;

std::string Elf(std::initializer_list<const char*> names) {
  ElfBuilder b;
  for (const char* n : names) b.Symbol(n);
  return b.Build();
}

struct Project : velomark::testing::StepProject {
  std::string Header(const std::string& name, const std::string& text) { return Add(true, name, text); }
  // A source with an object file whose last-write time is `age` after the source's.
  std::string Source(const std::string& name, const std::string& text, const std::string& object,
                     fs::file_time_type::duration age = std::chrono::seconds(0)) {
    std::string path = dir.file(name), objectPath = dir.file(name + ".o");
    WriteFile(path, text);
    WriteFile(objectPath, object);
    // Whole seconds: some platforms set file times no finer than that.
    auto now = std::chrono::time_point_cast<std::chrono::seconds>(fs::file_time_type::clock::now());
    fs::last_write_time(path, now);
    fs::last_write_time(objectPath, now + age);
    project.AddSource(Widen(name));
    project.suite.output.objects[Widen(name)] = Widen(objectPath);
    return path;
  }
};

TEST(HarvestStepTest, UpToDateSourcesKeepTheirIdsAndOthersGoAroundThem) {
  Project p;
  std::string header = p.Header("a.h", "__TRACE(1); __TRACE(2); __LOG(3, x);\n");
  // Equal times count as up to date, as does an older source.
  std::string same = p.Source("same.c", "__TRACE(0x40); __LOG(0, y);\n", Elf({"__TRACE_64", "__LOG_0"}));
  std::string older = p.Source("older.c", "__TRACE(0x42);\n", Elf({"__TRACE_66"}), std::chrono::hours(1));
  ASSERT_EQ(p.Run(), S_OK);
  EXPECT_EQ(ReadFile(header), "__TRACE(0x41); __TRACE(0x43); __LOG(0x1, x);\n");
  EXPECT_EQ(ReadFile(same), "__TRACE(0x40); __LOG(0, y);\n");
  EXPECT_EQ(ReadFile(older), "__TRACE(0x42);\n");
  EXPECT_FALSE(fs::exists(same + ".bak"));
  EXPECT_EQ(p.forum.All().find("same.c"), std::string::npos);
  EXPECT_TRUE(p.project.AllReleased());
}

TEST(HarvestStepTest, NewerSourceIsScannedAndItsObjectIgnored) {
  Project p;
  std::string newer = p.Source("n.c", "__TRACE(5);\n", Elf({"__TRACE_64"}), -std::chrono::seconds(2));
  ASSERT_EQ(p.Run(), S_OK);
  EXPECT_EQ(ReadFile(newer), "__TRACE(0x40);\n");
}

TEST(HarvestStepTest, AnyTroubleWithAnObjectQueuesItsSourceSilently) {
  Project p;
  std::string header = p.Header("h.h", "__TRACE(1); __LOG(1, x);\n");
  std::string first = p.Source("first.c", "__TRACE(0x40);\n", Elf({"__TRACE_64"}));
  // Named second: it holds an ID the first object has, besides a free one, and is read after it.
  std::string conflict = p.Source("conflict.c", "__TRACE(9); __TRACE(9);\n", Elf({"__TRACE_65", "__TRACE_64"}));
  std::string garbled = p.Source("garbled.c", "__LOG(9, a);\n",
                                 std::string("\x7f"
                                             "ELF",
                                             4) +
                                     std::string(60, '\xff'));
  std::string empty = p.Source("empty.c", "__LOG(9, b);\n", "");
  std::string missing = p.Source("missing.c", "__LOG(9, c);\n", "");
  fs::remove(p.dir.file("missing.c.o"));
  std::string unreadable = p.Source("dir.c", "__LOG(9, d);\n", "");
  fs::remove(p.dir.file("dir.c.o"));
  fs::create_directory(p.dir.file("dir.c.o"));
  std::string noObject = p.Source("none.c", "__LOG(9, e);\n", "");
  p.project.suite.output.objects.erase(L"none.c");
  // Sources are visited from the last to the first, so "first.c" must come last in the project.
  std::rotate(p.project.sources.begin(), p.project.sources.begin() + 1, p.project.sources.end());

  ASSERT_EQ(p.Run(), S_OK);
  EXPECT_EQ(ReadFile(first), "__TRACE(0x40);\n");
  // The conflicting object reserved nothing, so 0x41 is free again for the header.
  EXPECT_EQ(ReadFile(header), "__TRACE(0x41); __LOG(0, x);\n");
  EXPECT_EQ(ReadFile(conflict), "__TRACE(0x42); __TRACE(0x43);\n");
  for (const std::string& s : {garbled, empty, missing, unreadable, noObject}) {
    EXPECT_TRUE(fs::exists(s + ".bak")) << s;
  }
  EXPECT_EQ(p.forum.All().find("object"), std::string::npos) << "no message about objects";
  EXPECT_EQ(p.forum.All().rfind(kStart, 0), 0u);
}

TEST(HarvestStepTest, CoffObjectsAreHarvestedToo) {
  Project p;
  std::string header = p.Header("h.h", "__TRACE(1);\n");
  CoffBuilder coff(18);
  coff.Symbol("__TRACE_64", coff.external_class());
  CoffBuilder coff20(20);
  coff20.Symbol("__TRACE_65", coff20.external_class());
  p.Source("a.c", "__TRACE(0x40);\n", coff.Build());
  p.Source("b.c", "__TRACE(0x41);\n", coff20.Build());
  ASSERT_EQ(p.Run(), S_OK);
  EXPECT_EQ(ReadFile(header), "__TRACE(0x42);\n");
}

}  // namespace
