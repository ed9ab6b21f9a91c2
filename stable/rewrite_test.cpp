// The rewrite of the files that change: its end wherever a call fails, and the texts it gathers
// for the map.
#include "stable/rewrite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "stable/stable_step.h"
#include "testing/faulty_file_system.h"
#include "testing/recorder.h"
#include "testing/temp_dir.h"

namespace velomark::stable {
namespace {

namespace fs = std::filesystem;
using velomark::testing::ReadFile;
using velomark::testing::Recorder;
using velomark::testing::TempDir;
using velomark::testing::WriteFile;

// However a call fails while files are rewritten, the run ends as if the files had been done one
// after another: the first few in path order rewritten, each with its old text as its backup, the
// rest as they were with no copy left beside them, and the messages of the files done so far.
TEST(RewriteTest, AFailingCallEndsTheRewritesAsOneAfterAnotherWould) {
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
    for (std::size_t found = 0, at = 0; found <= done && (at = clean.said.find("Found", at)) != std::string::npos;
         ++found, ++at)
      if (found == done) upTo = at;
    EXPECT_EQ(o.said.substr(0, upTo), clean.said.substr(0, upTo));
    EXPECT_EQ(o.ok, done == names.size());
    if (!o.failed || HasFailure()) break;
  }
  EXPECT_GT(n, 30) << "the calls of three rewrites";
}

// The map's text of each statement of a rewritten file is what a scan of the written file finds,
// also where the rewrite takes more than a literal, a statement holds another, or the text is cut;
// --check, which writes nothing, gives the same.
TEST(RewriteTest, TheTextsForTheMapAreThoseOfTheWrittenFile) {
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
    auto scan = [&] {
      return std::vector<ScannedFile>{ScanFile({path, FileRole::kSource, std::nullopt, true}, c.name)};
    };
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

}  // namespace
}  // namespace velomark::stable
