// The map a second run leaves alone, whatever bytes its names and texts hold.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_test.h"

namespace velomark::cli {
namespace {

// Each entry of a map as "kind id file: text", its file and text as the bytes they stand for.
std::set<std::string> MapEntries(const std::string& text) {
  auto bytes = [](const nlohmann::json& s, const std::string& key) {
    if (!s.contains(key + "_bytes")) return s.at(key).get<std::string>();
    const std::string hex = s.at(key + "_bytes").get<std::string>();
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  };
  std::set<std::string> entries;
  for (const auto& s : MapElements(nlohmann::json::parse(text)))
    entries.insert(s.at("kind").get<std::string>() + " " + std::to_string(s.at("id").get<int>()) + " " +
                   bytes(s, "file") + ": " + bytes(s, "text"));
  return entries;
}

// Random projects with odd argument shapes, bytes that are not UTF-8 in names and texts, long
// lines and statements at a file's very end: a second run without edits leaves the map alone (its
// bytes, its time and its inode), --check agrees, and a run over one file that excludes a file
// whose name is not UTF-8 keeps that file's entries and gives none of its IDs again.
TEST(VelomarkMap, ASecondRunLeavesTheMapAlone) {
  std::mt19937 random(1913);
  const std::vector<std::string> kNames = {
      "a.c", "caf\xE9.c", "n\xFF\xFE.h", "d\xC3\xA9j\xC3\xA0.c", "s\xED\xA0\x80.s", "sub/\x80\x81.c", "z.s"};
  const std::vector<std::string> kNotUtf8 = {"caf\xE9.c", "n\xFF\xFE.h", "s\xED\xA0\x80.s", "sub/\x80\x81.c"};
  const std::vector<std::string> kArguments = {"0",
                                               "(0)",
                                               "f(0)",
                                               "0x40",
                                               "0x41",
                                               "",
                                               "ID",
                                               "0, x",
                                               "(0",
                                               "0 }",
                                               "0, \"\xE9)\"",
                                               "0, \"caf\xC3\xA9\xE2\x82\"",
                                               "0x4f, (a), (b)"};
  std::string longText;
  while (longText.size() < 1100) longText += "\xC3\xA9x\xE9\xE2\x82\xAC";
  auto pick = [&](const auto& list) { return list[random() % list.size()]; };
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Project p;
    std::set<std::string> names;
    while (names.size() < 2 + random() % 3) names.insert(pick(kNames));
    for (const std::string& name : names) {
      const bool assembly = name.back() == 's';
      std::string text;
      for (int s = 0; s < 1 + static_cast<int>(random() % 4); ++s) {
        const bool kind = random() % 2;
        std::string argument = pick(kArguments);
        // A __LOG takes a value after its ID.
        if (!kind && argument.find(',') == std::string::npos) argument += ", v";
        const std::string tail = random() % 4 == 0 ? longText : "";
        if (assembly)
          text += std::string("\t") + (kind ? "__TRACE " : "__LOG ") + (argument.empty() ? "0" : argument) + " ; " +
                  tail + "\n";
        else
          text += std::string("x;\n") + (kind ? "__TRACE(" : "__LOG(") + argument +
                  (tail.empty() ? "" : ", \"" + tail + "\"") + ");\n";
      }
      switch (random() % 4) {
        case 0: text += assembly ? "\t__LOG 0" : "__LOG(0 }"; break;
        case 1: text += assembly ? "\t__TRACE 0" : "__TRACE((0)"; break;
        default: break;
      }
      p.Write(name, text);
    }
    Result first = Velomark(p.root(), {});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const fs::path mapFile = p / "velomark-ids.json";
    const std::string map = p.Read("velomark-ids.json");
    struct stat before {};
    ASSERT_EQ(stat(mapFile.c_str(), &before), 0);
    Result second = Velomark(p.root(), {});
    ASSERT_EQ(second.status, 0) << second.err;
    struct stat after {};
    ASSERT_EQ(stat(mapFile.c_str(), &after), 0);
    EXPECT_EQ(p.Read("velomark-ids.json"), map);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    Result check = Velomark(p.root(), {"--check"});
    EXPECT_EQ(check.status, 0) << check.out;

    for (const std::string& name : kNotUtf8) {
      if (!names.count(name)) continue;
      std::set<std::string> its, ids;
      for (const std::string& e : MapEntries(map))
        if (e.find(" " + name + ":") != std::string::npos) {
          its.insert(e);
          ids.insert(e.substr(0, e.find(' ', e.find(' ') + 1)));
        }
      ASSERT_FALSE(its.empty()) << name;
      p.Write("new.c", "__TRACE(0); __TRACE(0); __LOG(0, x); __LOG(0, y);\n");
      Result one = Velomark(p.root(), {"--exclude", name.substr(name.rfind('/') + 1), "new.c"});
      ASSERT_EQ(one.status, 0) << one.out << one.err;
      const std::set<std::string> now = MapEntries(p.Read("velomark-ids.json"));
      for (const std::string& e : its) EXPECT_TRUE(now.count(e)) << e;
      for (const std::string& e : now) {
        if (e.find(" new.c:") != std::string::npos) {
          EXPECT_FALSE(ids.count(e.substr(0, e.find(' ', e.find(' ') + 1)))) << "given again: " << e;
        }
      }
      break;
    }
  }
}

}  // namespace
}  // namespace velomark::cli
