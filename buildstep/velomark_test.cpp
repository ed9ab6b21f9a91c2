/*
 * Drives CVelomark::DoStep with fake project and output-window objects over real files in scratch
 * folders, then checks the result code, the text sent to the window, the files left on disk and
 * the reference counts. A typical test puts files on disk and in the project with Add, calls Run,
 * and compares forum.All() with text built from kStart, Numbered and kAbort. That comparison
 * covers the whole output, so it pins the order in which files are handled as well as the wording.
 * The hand-written hosts near the end fail or throw inside their calls, to show which references
 * the step releases and which it must not touch.
 */
#include "buildstep/velomark.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>

#include "testing/faulty_file_system.h"
#include "testing/step_test_project.h"

namespace {

using velomark::kPathSeparator;
using velomark::testing::FakeForum;
using velomark::testing::ReadFile;
using velomark::testing::TempDir;
using velomark::testing::Widen;
using velomark::testing::WriteFile;

using Project = velomark::testing::StepProject;
const std::string& kStart = velomark::testing::kStartMessage;
const std::string kAbort =
    "Aborting the scanning of project files for __TRACE and __LOG statements.  The project build will most likely "
    "fail.\n";

std::string Found(const std::string& path) { return "Found __TRACE or __LOG statements in " + path + ".\n"; }
const std::string kAssigning = "Assigning unique IDs to the __TRACE and __LOG statements.\n";
std::string Backing(const std::string& path) { return "Backing up " + path + " to " + path + ".bak.\n"; }
// The full run of messages for one file that is numbered successfully. The backup line comes last,
// after the IDs are assigned, so a file that fails while IDs are being assigned shows only the
// first two parts.
std::string Numbered(const std::string& path) { return Found(path) + kAssigning + Backing(path); }

std::string Sep() { return std::string(1, kPathSeparator); }

TEST(DoStepTest, EmptyProjectWritesOnlyTheStartMessage) {
  Project p;
  EXPECT_EQ(p.Run(7), S_OK);
  ASSERT_EQ(p.forum.texts.size(), 1u);
  const auto& t = p.forum.texts[0];
  EXPECT_EQ(t.text, kStart);
  EXPECT_EQ(t.page, 7);
  EXPECT_EQ(t.fg, 0u);
  EXPECT_EQ(t.bg, 0xFFFFFFFFu);
  EXPECT_EQ(t.style, 1u);
  EXPECT_TRUE(t.nullClassId);
  EXPECT_TRUE(p.project.AllReleased());
  // A window that was never taken counts 0, as the next test shows, so 1 is exactly the
  // component's own reference.
  EXPECT_EQ(p.forum.m_cRef, 1) << "the component keeps the output window";
}

// The project is checked before the window is exchanged: a rejected call must neither take a
// reference on the new window nor drop the one already held.
TEST(DoStepTest, NullProjectChangesNothing) {
  Project p;
  ASSERT_EQ(p.Run(), S_OK);
  FakeForum other;
  EXPECT_EQ(p.step.DoStep(nullptr, &other, 1), E_INVALIDARG);
  EXPECT_TRUE(other.texts.empty());
  EXPECT_EQ(other.m_cRef, 0);
  EXPECT_EQ(p.forum.m_cRef, 1);
  EXPECT_EQ(p.step.output(), &p.forum);
}

TEST(DoStepTest, OutputWindowIsReplacedAndReleasedWithTheComponent) {
  FakeForum second;  // outlives the component, which releases it when destroyed
  Project p;
  ASSERT_EQ(p.Run(), S_OK);
  ASSERT_EQ(p.step.DoStep(&p.project, &second, 1), S_OK);
  EXPECT_EQ(p.forum.m_cRef, 0);
  EXPECT_EQ(second.m_cRef, 1);
  // Passing the window already held must leave its count unchanged: one reference taken, one given
  // back.
  ASSERT_EQ(p.step.DoStep(&p.project, &second, 1), S_OK);
  EXPECT_EQ(second.m_cRef, 1) << "the same window again";
  {
    // Created with new but not deleted here: the component destroys itself when Release drops its
    // only reference. The window's count goes from 1 to 2 and back to 1.
    auto* component = new CVelomark;
    component->AddRef();
    component->DoStep(&p.project, &second, 1);
    EXPECT_EQ(second.m_cRef, 2);
    component->Release();
  }
  EXPECT_EQ(second.m_cRef, 1);
}

// Within each category the files run from the last index to the first, and headers come before
// sources, so the order is h1, h0, s1, s0. IDs follow that order, and both runs must give the same
// ones.
TEST(DoStepTest, NumbersHeadersThenSourcesEachFromTheLastIndex) {
  Project p;
  std::string h0 = p.Add(true, "h0.h", "__TRACE(1);\n");
  std::string h1 = p.Add(true, "h1.h", "__TRACE(1);\n");
  std::string s0 = p.Add(false, "s0.c", "__TRACE(1);\n");
  std::string s1 = p.Add(false, "s1.c", "__LOG(1, a); __TRACE(1);\n");
  ASSERT_EQ(p.Run(), S_OK);
  EXPECT_EQ(p.forum.All(), kStart + Numbered(h1) + Numbered(h0) + Numbered(s1) + Numbered(s0));
  EXPECT_EQ(ReadFile(h1), "__TRACE(0x40);\n");
  EXPECT_EQ(ReadFile(h0), "__TRACE(0x41);\n");
  // The two kinds draw from separate pools: this is the first __LOG, so it gets 0, while the
  // __TRACE beside it is the third and gets 0x42.
  EXPECT_EQ(ReadFile(s1), "__LOG(0, a); __TRACE(0x42);\n");
  EXPECT_EQ(ReadFile(s0), "__TRACE(0x43);\n");
  EXPECT_EQ(ReadFile(s0 + ".bak"), "__TRACE(1);\n");
  EXPECT_TRUE(p.project.AllReleased());

  // Every step starts again from full pools.
  ASSERT_EQ(p.Run(), S_OK);
  // Had the pool carried on from the first run, h1.h would now hold 0x44.
  EXPECT_EQ(ReadFile(h1), "__TRACE(0x40);\n");
  EXPECT_EQ(ReadFile(s0), "__TRACE(0x43);\n");
}

// The headers are recognised by file name in whatever folder they lie. A name one letter short
// does not match, and vexhook.c, listed as a source, is numbered like any other.
TEST(DoStepTest, TraceLibraryHeadersAreNeverScanned) {
  Project p;
  std::filesystem::create_directory(p.dir.path() / "lib");
  p.Add(true, "lib" + Sep() + "QuillWatchSupport.h", "__TRACE(1);\n");
  p.Add(true, "VEXHOOK_io.inc", "__TRACE(1);\n");
  std::string shortName = p.Add(true, "quillwatchsuppor.h", "__TRACE(1);\n");
  std::string source = p.Add(false, "vexhook.c", "__TRACE(1);\n");
  ASSERT_EQ(p.Run(), S_OK);
  EXPECT_EQ(p.forum.All(), kStart + Numbered(shortName) + Numbered(source));
}

// The absolute header lies in a second scratch folder, so joining it to the project directory
// would name a file that does not exist and the step would fail.
TEST(DoStepTest, LocationsAreJoinedToTheDirectoryUnlessAbsolute) {
  Project p;
  std::filesystem::create_directory(p.dir.path() / "src");
  std::string relative = p.Add(false, "src" + Sep() + "main.c", "__TRACE(1);\n");
  TempDir elsewhere;
  std::string absolute = elsewhere.file("abs.c");
  WriteFile(absolute, "__TRACE(1);\n");
  p.project.AddHeader(Widen(absolute));
  ASSERT_EQ(p.Run(), S_OK);
  EXPECT_EQ(p.forum.All(), kStart + Numbered(absolute) + Numbered(relative));
}

TEST(DoStepTest, FirstFailureIsReportedAndStopsTheStep) {
  Project p;
  std::string a = p.Add(true, "a.h", "__TRACE(1);\n");  // index 0: processed third
  std::string b = p.Add(true, "b.h", "__TRACE(1);\n");
  std::string c = p.Add(true, "c.h", "__TRACE(1);\n");
  std::string later = p.Add(false, "later.c", "__TRACE(1);\n");
  // The project still lists a.h after its file is gone, so opening it fails once c.h and b.h have
  // been numbered. The sources, which come after the headers, are then never reached.
  std::filesystem::remove(a);
  EXPECT_EQ(p.Run(), E_FAIL);
  EXPECT_EQ(p.forum.All(),
            kStart + Numbered(c) + Numbered(b) + "The file " + a + " could not be opened for scanning.\n" + kAbort);
  EXPECT_EQ(ReadFile(later), "__TRACE(1);\n");
  EXPECT_FALSE(std::filesystem::exists(later + ".bak"));
  EXPECT_TRUE(p.project.AllReleased());
}

TEST(DoStepTest, ErrorMessagesNameThePathExactly) {
  Project p;
  // The name holds a percent sequence, which would be mangled if the path were ever used as a
  // format string. The blank text is only a placeholder that WriteFile replaces below.
  std::string path = p.Add(false, "100%s.c", std::string(129 * 12, ' ') + "\n");
  std::string text;
  for (int i = 0; i < 129; ++i) text += "__LOG(1, a);";
  WriteFile(path, text);
  EXPECT_EQ(p.Run(), E_FAIL);
  // Start, found, assigning, limit exceeded, abort. There is no backup message, because the 129th
  // __LOG exceeds the limit of 128 before the file is replaced.
  ASSERT_EQ(p.forum.texts.size(), 5u);
  EXPECT_EQ(p.forum.texts[3].text, "Exceeded the maximum allowable number of __LOG statements in " + path +
                                       ".  The number of statements is limited to 128 for the entire project.\n");
  EXPECT_EQ(p.forum.texts[4].text, kAbort);
  EXPECT_EQ(ReadFile(path), text);
}

TEST(DoStepTest, WithoutAnOutputWindowAFailureStillFails) {
  Project p;
  p.project.AddSource(L"missing.c");
  EXPECT_EQ(p.step.DoStep(&p.project, nullptr, 0), E_FAIL);
  EXPECT_EQ(p.step.output(), nullptr);
}

// The second pass reads what the first one wrote: 1 becomes 0x40, then 0x41. The backup is
// overwritten as well, so it ends up with 0x40 and the original text is no longer kept.
TEST(DoStepTest, PathListedTwiceIsProcessedTwice) {
  Project p;
  std::string h = p.Add(true, "twice.h", "__TRACE(1);\n");
  p.project.AddHeader(L"twice.h");
  ASSERT_EQ(p.Run(), S_OK);
  EXPECT_EQ(p.forum.All(), kStart + Numbered(h) + Numbered(h));
  EXPECT_EQ(ReadFile(h), "__TRACE(0x41);\n");
  EXPECT_EQ(ReadFile(h + ".bak"), "__TRACE(0x40);\n");
}

TEST(DoStepTest, NodesThatCannotBeReadAreSkipped) {
  Project p;
  std::string kept = p.Add(false, "kept.c", "__TRACE(1);\n");
  p.Add(false, "node.c", "__TRACE(1);\n");
  p.Add(true, "loc.h", "__TRACE(1);\n");
  // Index 1 is node.c among the sources; the only header has index 0, so this setting hits no
  // header. The header fails through its location instead.
  p.project.failNodes = {1};
  p.project.headers[0]->failLocation = true;
  ASSERT_EQ(p.Run(), S_OK);
  EXPECT_EQ(p.forum.All(), kStart + Numbered(kept));
  EXPECT_TRUE(p.project.AllReleased());
}

TEST(DoStepTest, SourcesAreScannedWhenTheirObjectsCannotBeTested) {
  Project p;
  std::string noObject = p.Add(false, "a.c", "__TRACE(1);\n");
  std::string missingObject = p.Add(false, "b.c", "__TRACE(1);\n");
  // b.c is given an object path at which no file exists, while a.c has no entry at all. Neither
  // case may cause a source to be passed over.
  p.project.suite.output.objects[L"b.c"] = Widen(p.dir.file("b.o"));
  ASSERT_EQ(p.Run(), S_OK);
  EXPECT_EQ(p.forum.All(), kStart + Numbered(missingObject) + Numbered(noObject));
  // The suite is asked by the location as the project gives it, not by the joined path, and in the
  // same last-to-first order as the scan.
  EXPECT_EQ(p.project.suite.output.asked, (std::vector<std::wstring>{L"b.c", L"a.c"}));
  EXPECT_TRUE(p.project.AllReleased());

  // No suite, or a suite without the output interface: every source is scanned.
  for (bool hasSuite : {true, false}) {
    Project q;
    q.project.hasSuite = hasSuite;
    q.project.suite.offersOutput = false;
    std::string s = q.Add(false, "s.c", "__TRACE(1);\n");
    ASSERT_EQ(q.Run(), S_OK);
    EXPECT_EQ(q.forum.All(), kStart + Numbered(s));
    EXPECT_TRUE(q.project.suite.output.asked.empty());
    EXPECT_TRUE(q.project.AllReleased());
  }
}

// Joined to nothing, a relative location would name whatever file the host's current folder holds.
TEST(DoStepTest, WithoutAProjectDirectoryARelativeLocationIsNotOpened) {
  TempDir cwd;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  // Sits in the current folder under the same relative name, so a step that opened the bare
  // location would find and number it instead of failing.
  WriteFile("decoy-velomark.h", "__TRACE(1);\n");
  // Failed, too long, or holding a character that the narrow conversion cannot represent.
  for (int directory : {0, 1, 2}) {
    Project p;
    if (directory == 0) p.project.directory.reset();
    if (directory == 1) p.project.directory = Widen(std::string(velomark::kMaxPath, 'd'));
    if (directory == 2)
      p.project.directory = p.project.directory.value() + L"\u0100" + std::wstring(1, velomark::kPathSeparator);
    p.project.AddHeader(L"decoy-velomark.h");
    EXPECT_EQ(p.Run(), E_FAIL);
    EXPECT_EQ(p.forum.All(), kStart + "The file decoy-velomark.h could not be opened for scanning.\n" + kAbort);
  }
  EXPECT_EQ(ReadFile("decoy-velomark.h"), "__TRACE(1);\n");
  // The current folder belongs to the whole process, so it is put back for the tests that run
  // later.
  std::filesystem::current_path(before);
}

// A host that fails its calls but still fills their out values.
struct LeakyNode final : velomark::testing::Counted<IProjectNode> {
  LeakyNode() : Counted(IID_IProjectNode) {}
  HRESULT STDMETHODCALLTYPE GetLocation(LPWSTR*) override { return E_FAIL; }
};

// Reports one node for every category, then fails GetNode and GetSuite after storing pointers that
// carry no reference. A caller that released them would raise their release counts above 0.
struct LeakyProject final : velomark::testing::Counted<IProject> {
  LeakyProject() : Counted(IID_IProject) {}
  LeakyNode node;
  velomark::testing::FakeSuite suite;
  HRESULT STDMETHODCALLTYPE GetNumNodes(unsigned long* n, FileCat) override {
    *n = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNode(IProjectNode** pp, FileCat, unsigned long) override {
    *pp = &node;  // no reference given with it
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetProjectDirectory(LPWSTR*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE GetSuite(ISuite** pp) override {
    *pp = &suite;
    return E_FAIL;
  }
};

TEST(DoStepTest, OutValuesOfFailedHostCallsAreLeftAlone) {
  LeakyProject project;
  FakeForum forum;
  CVelomark step;
  // A node that cannot be fetched is skipped, not treated as an error, so the step succeeds with
  // nothing to scan.
  EXPECT_EQ(step.DoStep(&project, &forum, 0), S_OK);
  EXPECT_EQ(project.node.releases, 0);
  EXPECT_EQ(project.suite.releases, 0);
}

// The file is never created, so opening it must fail. What matters is that the message carries the
// directory and the whole name without cutting either.
TEST(DoStepTest, PathsThatDoNotFitAreReportedWhole) {
  Project p;
  // Longer than any path buffer and than a message buffer as well.
  std::string longName(2 * velomark::kMaxPath + 1000, 'n');
  p.project.AddSource(Widen(longName + ".c"));
  EXPECT_EQ(p.Run(), E_FAIL);
  EXPECT_EQ(p.forum.All(),
            kStart + "The file " + p.dir.dir() + longName + ".c could not be opened for scanning.\n" + kAbort);
}

struct ThrowingNode final : velomark::testing::Counted<IProjectNode> {
  ThrowingNode() : Counted(IID_IProjectNode) {}
  HRESULT STDMETHODCALLTYPE GetLocation(LPWSTR*) override { throw std::bad_alloc(); }
};

struct ThrowingProject final : velomark::testing::Counted<IProject> {
  ThrowingProject() : Counted(IID_IProject) {}
  ThrowingNode node;
  HRESULT STDMETHODCALLTYPE GetNumNodes(unsigned long* n, FileCat) override {
    *n = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNode(IProjectNode** pp, FileCat, unsigned long) override {
    *pp = &node;
    // On success the caller owns a reference, unlike in LeakyProject, so the step must give this
    // one back.
    node.AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetProjectDirectory(LPWSTR*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE GetSuite(ISuite**) override { return E_FAIL; }
};

TEST(DoStepTest, MemoryExhaustionEndsTheStepWithoutAnException) {
  ThrowingProject project;
  FakeForum forum;
  CVelomark step;
  EXPECT_EQ(step.DoStep(&project, &forum, 0), E_OUTOFMEMORY);
  // The exception leaves GetLocation while the step holds the node; a count of 0 shows that the
  // reference was released on the way out.
  EXPECT_EQ(project.node.m_cRef, 0);
}

// Both the final move and its way back failing leave the old text only under the backup's name:
// the report says where it is.
TEST(DoStepTest, ABackupLeftAloneIsNamedInTheReport) {
  Project p;
  p.Add(true, "a.h", "__TRACE(1);\n");
  velomark::testing::FaultyFileSystem faulty;
  faulty.fail_moves = true;
  HRESULT hr;
  {
    // Faults apply only inside this block, so the ReadFile check at the end is made with the
    // substitute file system no longer in place.
    velomark::testing::ScopedFileSystem scoped(&faulty);
    hr = p.Run();
  }
  EXPECT_EQ(hr, E_FAIL);
  const std::string path = p.dir.dir() + "a.h";
  EXPECT_EQ(p.forum.All(), kStart + Found(path) + kAssigning + Backing(path) + "A backup copy of " + path +
                               " could not be created.\n" + "The previous text of " + path + " is in " + path +
                               ".bak.\n" + kAbort);
  EXPECT_EQ(ReadFile(path + ".bak"), "__TRACE(1);\n");
}

}  // namespace
