#include "stable/stable_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/error_code.h"
#include "testing/faulty_file_system.h"
#include "testing/temp_dir.h"

namespace velomark::stable {
namespace {

namespace fs = std::filesystem;
using velomark::testing::ReadFile;
using velomark::testing::TempDir;
using velomark::testing::WriteFile;

class Recorder final : public StepObserver {
 public:
  void WriteOutput(const char* text) override { said += text; }
  std::string said;
};

// A project of files in a scratch folder, each with its own last-write time.
class Tree {
 public:
  void Write(const std::string& name, const std::string& text, int secondsOld) {
    const std::string path = dir_.file(name);
    WriteFile(path, text);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsOld));
    names_.insert(name);
  }
  std::string Read(const std::string& name) const { return ReadFile(dir_.file(name)); }
  bool Run(const Reservations& reserved = {}, bool dryRun = false, const Claims& claims = {}) {
    std::vector<ScannedFile> files;
    said.clear();
    for (const std::string& name : names_) {
      files.push_back(ScanFile({dir_.file(name), FileRole::kSource, std::nullopt, true}, name));
      files.back().writable = !readOnly.count(name);
    }
    Recorder recorder;
    bool ok = RunStableStep(files, reserved, claims, dryRun, recorder, summary);
    said = recorder.said;
    return ok;
  }
  std::vector<std::string> Listing() const { return dir_.List(); }

  std::string said;
  StableSummary summary;
  std::set<std::string> readOnly;  // read for their IDs, never written

 private:
  TempDir dir_;
  std::set<std::string> names_;
};

// The ID a file's only statement holds after a run, as its literal.
std::string IdIn(const std::string& text) {
  const std::size_t open = text.find('('), close = text.find_first_of(",)", open);
  return text.substr(open + 1, close - open - 1);
}

// The first path keeps the ID, whatever the times: every clone of the tree gives the same.
TEST(StableStepTest, ACopiedIdStaysWithTheFirstPathWhateverTheTimes) {
  std::string moved;
  for (bool newOlder : {false, true}) {
    Tree t;
    t.Write("new.c", "__TRACE(0x40);\n", newOlder ? 100 : 10);
    t.Write("old.c", "x;\n__TRACE(0x40);\n", newOlder ? 10 : 100);
    ASSERT_TRUE(t.Run());
    EXPECT_EQ(t.Read("new.c"), "__TRACE(0x40);\n");
    const std::string id = IdIn(t.Read("old.c"));
    EXPECT_NE(id, "0x40");
    EXPECT_NE(t.said.find("old.c:2: __TRACE 0x40 is also held by new.c:1; this one gets " + id + ".\n"),
              std::string::npos)
        << t.said;
    if (!moved.empty()) {
      EXPECT_EQ(id, moved) << "the times changed the plan";
    }
    moved = id;
    EXPECT_EQ(t.summary.numberedStatements, 1);
    EXPECT_EQ(t.summary.unchangedStatements, 1);
    EXPECT_EQ(t.summary.trace.inUse, 2);
  }
}

// The statement the previous map gives an ID to keeps it, whatever comes first: in the map's
// file, the one of the same text nearest the map's line (which may have moved since).
TEST(StableStepTest, ThePreviousMapDecidesWhoKeepsAnId) {
  Tree t;
  t.Write("a.c", "__TRACE(0x40);\n", 10);
  t.Write("b.c", "__TRACE(0x40);\nx;\n__LOG(0x5, v);\nx;\n__LOG(0x5, v);\n", 10);
  Claims claims;
  claims.trace[0x40].push_back({"b.c", 1, "__TRACE(0x40)"});
  claims.log[0x5].push_back({"b.c", 6, "__LOG(0x5, v)"});
  ASSERT_TRUE(t.Run({}, false, claims));
  EXPECT_NE(IdIn(t.Read("a.c")), "0x40");
  std::vector<HeldStatement> b = FindHeldStatements(t.Read("b.c"), false);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].heldId, 0x40);
  EXPECT_NE(b[1].heldId, 0x5);
  EXPECT_EQ(b[2].heldId, 0x5);
  EXPECT_NE(t.said.find("a.c:1: __TRACE 0x40 is also held by b.c:1; this one gets "), std::string::npos) << t.said;
  EXPECT_NE(t.said.find("b.c:3: __LOG 0x5 is also held by b.c:5; this one gets "), std::string::npos) << t.said;
}

// An ID that the previous map names (retired, or its statement just deleted) is given again only
// when no other is free, and then the one named first (retired longest ago) first.
TEST(StableStepTest, IdsTheMapNamesComeBackOnlyWhenNoOtherIsFree) {
  Tree t;
  t.Write("a.c", "__TRACE(0);\n", 10);
  Claims claims;
  for (int id = 0x40; id < 0x80; ++id) claims.namedTrace.push_back(id == 0x40 ? 0x7f : id == 0x7f ? 0x40 : id);
  claims.namedTrace.erase(claims.namedTrace.begin() + 5);  // 0x45 is free
  ASSERT_TRUE(t.Run({}, false, claims));
  EXPECT_EQ(IdIn(t.Read("a.c")), "0x45");

  t.Write("a.c", "__TRACE(0); __TRACE(0);\n", 10);
  claims.namedTrace.push_back(0x45);
  Reservations reserved;
  reserved.trace[0x7f] = "build/b.o";  // named first, but held
  ASSERT_TRUE(t.Run(reserved, false, claims));
  EXPECT_EQ(t.Read("a.c"), "__TRACE(0x41); __TRACE(0x42);\n");
}

TEST(StableStepTest, ReservedIdsAreAvoidedAndNamed) {
  Tree t;
  t.Write("a.c", "__TRACE(0x40); __LOG(3, x); __TRACE();\n", 10);
  Reservations reserved;
  reserved.trace[0x40] = "build/b.o";
  reserved.trace[0x41] = "build/b.o";
  ASSERT_TRUE(t.Run(reserved));
  std::vector<HeldStatement> held = FindHeldStatements(t.Read("a.c"), false);
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(held[1].heldId, 3);
  for (const HeldStatement* s : {&held[0], &held[2]}) EXPECT_GT(s->heldId, 0x41) << s->text;
  EXPECT_NE(held[0].heldId, held[2].heldId);
  EXPECT_NE(t.said.find("a.c:1: __TRACE 0x40 is also held by build/b.o; this one gets " + IdText(held[0].heldId) +
                        ".\n"),
            std::string::npos);
  EXPECT_EQ(t.summary.trace.inUse, 4);
  EXPECT_EQ(t.summary.log.inUse, 1);
}

// A file the run may not write keeps what it holds, a second holder of an ID and a placeholder
// included, and the others avoid its IDs.
TEST(StableStepTest, AFileThatMayNotBeWrittenKeepsWhatItHolds) {
  Tree t;
  const std::string fixed = "__TRACE(0x40); __TRACE(0x40); __TRACE(0);\n";
  t.Write("a.c", fixed, 10);
  t.Write("b.c", "__TRACE(0x40); __TRACE(0);\n", 10);
  t.readOnly.insert("a.c");
  ASSERT_TRUE(t.Run());
  EXPECT_EQ(t.Read("a.c"), fixed);
  std::vector<HeldStatement> b = FindHeldStatements(t.Read("b.c"), false);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_NE(b[0].heldId, 0x40);
  EXPECT_NE(b[1].heldId, 0x40);
  EXPECT_NE(b[0].heldId, b[1].heldId);
}

TEST(StableStepTest, ARunWithoutEditsTouchesNothing) {
  Tree t;
  t.Write("a.c", "__TRACE(1); __LOG(1, x);\n", 10);
  t.Write("b.s", "\t__TRACE 9\n", 20);
  ASSERT_TRUE(t.Run());
  std::vector<std::string> listing = t.Listing();
  const std::string a = t.Read("a.c"), b = t.Read("b.s");
  ASSERT_TRUE(t.Run());
  EXPECT_EQ(t.Listing(), listing);
  EXPECT_EQ(t.Read("a.c"), a);
  EXPECT_EQ(t.Read("b.s"), b);
  EXPECT_EQ(t.summary.numberedFiles, 0);
  EXPECT_EQ(t.said.find("Found"), std::string::npos);
}

TEST(StableStepTest, RunningOutOfIdsChangesNoFile) {
  Tree t;
  std::string many;
  for (int i = 0; i < 40; ++i) many += "__TRACE();\n";
  t.Write("a.c", many, 20);
  t.Write("b.c", many, 10);
  ASSERT_FALSE(t.Run());
  EXPECT_EQ(t.Read("a.c"), many);
  EXPECT_EQ(t.Read("b.c"), many);
  EXPECT_EQ(t.Listing(), (std::vector<std::string>{"a.c", "b.c"}));
  EXPECT_NE(t.said.find("Exceeded the maximum allowable number of __TRACE statements in "), std::string::npos);
  EXPECT_NE(t.said.find("b.c.  The number"), std::string::npos) << "names the file of the first statement left over";
  EXPECT_NE(t.said.find("80 __TRACE statements need an ID; there are 64 __TRACE IDs"), std::string::npos) << t.said;
}

// However a call fails while files are rewritten, the run ends as if the files had been done one
// after another: the first few in path order rewritten, each with its old text as its backup, the
// rest as they were with no copy left beside them, and the messages of the files done so far.
TEST(StableStepTest, AFailingCallEndsTheRewritesAsOneAfterAnotherWould) {
  const std::vector<std::string> names = {"a.c", "b.s", "c.c"};
  const std::string old = "__TRACE(0);\n";
  struct Outcome {
    bool ok = false;
    std::string said;
    std::vector<std::string> texts, backups, listing;
    bool failed = false;
  };
  auto run = [&](int failAt) {
    TempDir dir;
    std::vector<ScannedFile> files;
    for (const std::string& name : names) {
      WriteFile(dir.file(name), name == "b.s" ? "\t__TRACE 0\n" : old);
      files.push_back(ScanFile({dir.file(name), FileRole::kSource, std::nullopt, true}, name));
    }
    velomark::testing::FaultyFileSystem faulty;
    faulty.fail_at = failAt;
    Recorder recorder;
    StableSummary summary;
    Outcome o;
    {
      velomark::testing::ScopedFileSystem scope(&faulty);
      o.ok = RunStableStep(files, Reservations{}, false, recorder, summary);
    }
    o.failed = faulty.failed;
    o.said = recorder.said;
    for (std::size_t at; (at = o.said.find(dir.path().string())) != std::string::npos;)
      o.said.replace(at, dir.path().string().size(), "ROOT");
    for (const std::string& name : names) {
      o.texts.push_back(ReadFile(dir.file(name)));
      o.backups.push_back(fs::exists(dir.file(name + ".bak")) ? ReadFile(dir.file(name + ".bak")) : "(none)");
    }
    o.listing = dir.List();
    return o;
  };
  const Outcome clean = run(0);
  ASSERT_TRUE(clean.ok);
  int n = 1;
  for (;; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    const Outcome o = run(n);
    std::size_t done = 0;  // the files rewritten, a first few
    while (done < names.size() && o.texts[done] == clean.texts[done]) ++done;
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(o.texts[i], i < done ? clean.texts[i] : clean.backups[i]) << names[i];
      EXPECT_EQ(o.backups[i], i < done ? clean.backups[i] : "(none)") << names[i];
    }
    for (const std::string& name : o.listing) EXPECT_EQ(name.find("mexp"), std::string::npos) << name;
    // The messages of the files done, then what the failing one said before it failed.
    std::size_t upTo = clean.said.size();
    for (std::size_t found = 0, at = 0; found <= done && (at = clean.said.find("Found", at)) != std::string::npos; ++found, ++at)
      if (found == done) upTo = at;
    EXPECT_EQ(o.said.substr(0, upTo), clean.said.substr(0, upTo));
    EXPECT_EQ(o.ok, done == names.size());
    if (!o.failed || HasFailure()) break;
  }
  EXPECT_GT(n, 30) << "the calls of three rewrites";
}

TEST(StableStepTest, CheckPlansWithoutWriting) {
  Tree t;
  t.Write("a.c", "\n__TRACE(0x40); __TRACE(0x40);\n", 10);
  ASSERT_TRUE(t.Run({}, /*dryRun=*/true));
  EXPECT_EQ(t.Read("a.c"), "\n__TRACE(0x40); __TRACE(0x40);\n");
  EXPECT_EQ(t.said.rfind("a.c:2: __TRACE 0x40 is also held by a.c:2; this one would get 0x", 0), 0u) << t.said;
  EXPECT_EQ(t.summary.numberedFiles, 1);
}

// Random projects: after one run every ID is valid and unique per kind, a second run changes
// nothing, and every statement that held a valid, unique, unreserved ID still holds it.
TEST(StableStepTest, RandomProjectsSettleAfterOneRun) {
  std::mt19937 random(20261223);
  const char* kArguments[] = {"0x40", "0x41", "65", "0x7f", "0", "5", "0x80", "ID", "", "64u", "0x3f", "077"};
  for (int round = 0; round < 30; ++round) {
    Tree t;
    Reservations reserved;
    for (int i = 0; i < 4; ++i) reserved.trace[0x40 + random() % 64] = "elsewhere";
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> arguments;
    for (int f = 0; f < 1 + static_cast<int>(random() % 5); ++f) {
      std::string name = "f" + std::to_string(f) + ".c", text;
      arguments.emplace_back();
      for (int s = 0; s < static_cast<int>(random() % 6); ++s) {
        std::string argument = kArguments[random() % std::size(kArguments)];
        arguments.back().push_back(argument);
        text += "x = 1;\n__TRACE(" + argument + ");\n";
      }
      t.Write(name, text, static_cast<int>(random() % 4) * 10 + 10);
      names.push_back(name);
    }
    ASSERT_TRUE(t.Run(reserved));
    std::set<std::string> seen;
    for (std::size_t f = 0; f < names.size(); ++f) {
      std::vector<HeldStatement> held = FindHeldStatements(t.Read(names[f]), false);
      ASSERT_EQ(held.size(), arguments[f].size());
      for (const HeldStatement& s : held) {
        ASSERT_NE(s.heldId, kNoId) << s.text;
        EXPECT_TRUE(reserved.trace[s.heldId].empty()) << s.text;
        EXPECT_TRUE(seen.insert(std::to_string(s.heldId)).second) << "given twice: " << s.text;
      }
    }
    std::vector<std::string> before;
    for (const std::string& name : names) before.push_back(t.Read(name));
    ASSERT_TRUE(t.Run(reserved));
    EXPECT_EQ(t.summary.numberedFiles, 0) << "round " << round;
    for (std::size_t f = 0; f < names.size(); ++f) EXPECT_EQ(t.Read(names[f]), before[f]);
  }
}

// The map's text of each statement of a rewritten file is what a scan of the written file finds,
// also where the rewrite takes more than a literal, a statement holds another, or the text is cut;
// --check, which writes nothing, gives the same.
TEST(StableStepTest, TheTextsForTheMapAreThoseOfTheWrittenFile) {
  std::string accents;
  while (accents.size() < 1100) accents += "\xC3\xA9\xE2\x82\xAC";  // é and €, two and three bytes
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"nested.c", "__TRACE((0));\n"},
      {"call.c", "__TRACE(f(0));\n"},
      {"end.c", "x;\n__LOG(0 }"},
      {"open.c", "__TRACE((0)"},
      {"inner.c", "__LOG(0x40, __TRACE(0));\n__LOG(0x40, __TRACE(0x41));\n"},
      {"kept.c", "__TRACE(0x40); __TRACE(0x40);\n"},
      {"string.c", "__TRACE(\")\", 1);\n"},
      {"long.c", "__TRACE(" + std::string(1500, 'a') + ");\n"},
      {"cut.c", "__TRACE(0, \"" + accents + "\");\n__TRACE(0x4000, \"" + accents + "\");\n"},
      {"bytes.c", "__TRACE(0x40, \"\xE9\xFF\");\n__TRACE(0x40, \"\xE9\xFF\");\n"},
      {"crlf.c", "__LOG(0,\r\n x);\r\n__LOG(0, \r\n"},
      {"isr.s", "\t__TRACE 0 ; " + accents + "\n\t__TRACE ID\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file(c.name);
    WriteFile(path, c.text);
    auto scan = [&] { return std::vector<ScannedFile>{ScanFile({path, FileRole::kSource, std::nullopt, true}, c.name)}; };
    Recorder recorder;
    StableSummary summary;
    std::vector<ScannedFile> checked = scan();
    ASSERT_TRUE(RunStableStep(checked, {}, true, recorder, summary));
    ASSERT_TRUE(checked[0].changes);
    const std::vector<std::string> planned = TextsOfTheCopy(checked[0]);
    std::vector<ScannedFile> written = scan();
    ASSERT_TRUE(RunStableStep(written, {}, false, recorder, summary));
    std::vector<std::string> found;
    const std::vector<ScannedFile> again = scan();
    for (const HeldStatement& s : again[0].statements) {
      found.push_back(s.text);
      EXPECT_LE(s.text.size(), kMaxText);
    }
    EXPECT_EQ(written[0].texts, found) << ReadFile(path);
    EXPECT_EQ(planned, found);
  }
}

// What ScanFile makes of a file, as statement texts with their lines, or the error it throws.
std::string ScanResult(const std::string& path) {
  try {
    std::string result;
    for (const HeldStatement& s : ScanFile({path, FileRole::kSource, std::nullopt, true}, "f").statements)
      result += std::to_string(s.line) + ":" + s.text + " ";
    return result;
  } catch (ERROR_CODE code) {
    return "error " + std::to_string(code);
  }
}

// Files from 1 MiB on are mapped rather than read; either way the text must be whole.
TEST(ScanFileTest, AMappedFileCutShortIsNotWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "files are mapped on POSIX only";
#else
  TempDir dir;
  const std::string path = dir.file("big.c");
  std::string text = "__TRACE(0x40);\n";
  while (text.size() < (2u << 20)) text += "/* filler */ int x; // more\n";
  text += "__LOG(1, x);\n";
  WriteFile(path, text);
  const std::string whole = "1:__TRACE(0x40) " + std::to_string(std::count(text.begin(), text.end(), '\n')) + ":__LOG(1, x) ";
  ASSERT_EQ(ScanResult(path), whole);

  testing::FaultyFileSystem faulty;
  testing::ScopedFileSystem scope(&faulty);
  int mapped = 0;
  faulty.after_map = [&] { ++mapped; };
  EXPECT_EQ(ScanResult(path), whole);
  EXPECT_EQ(mapped, 1) << "a file of this size is mapped";
  // Cut inside the last page, which faults nowhere: the size tells.
  WriteFile(path, text);
  faulty.after_map = [&] { fs::resize_file(path, text.size() - 3); };
  EXPECT_EQ(ScanResult(path), "error " + std::to_string(ERR_OPEN));
  // Cut to nothing or to a page boundary: the first read past the end ends the process, as a kill
  // would, before anything of the zeros there can be taken for text.
  for (std::uintmax_t size : {std::uintmax_t{0}, std::uintmax_t{1} << 20}) {
    WriteFile(path, text);
    faulty.after_map = [&] { fs::resize_file(path, size); };
    EXPECT_EXIT(ScanResult(path), ::testing::KilledBySignal(SIGBUS), "") << size;
  }
  // Where no mapping is to be had the file is read.
  WriteFile(path, text);
  faulty.after_map = nullptr;
  faulty.log.clear();
  faulty.before_call = [&](testing::FileOp op, int n) {
    if (op == testing::FileOp::kMap) faulty.fail_at = n;
  };
  EXPECT_EQ(ScanResult(path), whole);
  EXPECT_TRUE(faulty.failed);
#endif
}

// A file read whole must be the size it had when opened.
TEST(ScanFileTest, AFileThatChangesSizeWhileReadIsNotWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "a file open for reading cannot be resized by another handle there";
#endif
  TempDir dir;
  const std::string path = dir.file("a.c");
  for (bool grow : {false, true}) {
    WriteFile(path, "int a;\n__TRACE(0x40);\n");
    testing::FaultyFileSystem faulty;
    testing::ScopedFileSystem scope(&faulty);
    faulty.before_call = [&](testing::FileOp op, int) {
      if (op == testing::FileOp::kRead && faulty.log.size() < 4) fs::resize_file(path, grow ? 100 : 5);
    };
    EXPECT_EQ(ScanResult(path), "error " + std::to_string(ERR_OPEN)) << grow;
  }
  EXPECT_EQ(ScanResult(path), "2:__TRACE(0x40) ") << "read again unchanged";
}

}  // namespace
}  // namespace velomark::stable
