// Objects made by the machine's own compiler, assembler and archiver: the IDs their trace
// statements leave as symbols are exactly the ones reserved.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "objects/archive.h"
#include "testing/harvest_testing.h"
#include "testing/object_builder.h"

// Builds objects and archives in a temporary folder with a real compiler, assembler and archiver,
// harvests the IDs from their symbols and compares them with the numbers written in the sources.
// Each compiled source includes a small header whose macros turn a trace statement into a global
// label and drop its other arguments. Tools are started directly with this process's environment,
// and a test whose tool is absent is skipped rather than failed. The archive tests share two
// compiled objects and a text file, made anew before each of them.
extern char** environ;

namespace velomark::testing {
namespace {

// Each statement leaves a global label named after its ID in decimal.
const char kTraceHeader[] = R"(
#define __TRACE(id, ...) __asm__ volatile(".globl __TRACE_%c0\n__TRACE_%c0:" :: "i"(id))
#define __LOG(id, ...) __asm__ volatile(".globl __LOG_%c0\n__LOG_%c0:" :: "i"(id))
)";

// Runs a tool without a shell; true when it exits with 0.
bool RunTool(const std::vector<std::string>& command) {
  // The pointers borrow the strings of `command`, which outlives the child's start; the closing
  // null is how posix_spawn finds the end of the list.
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  // The first word must be a path, since posix_spawn, unlike posix_spawnp, does not search PATH.
  // It returns an error number instead of setting errno.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // The exit code means something only after a normal exit, so a tool killed by a signal counts as
  // failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Exists(const char* tool) { return tool[0] != '\0' && access(tool, X_OK) == 0; }

class RealObjectTest : public ::testing::Test {
 protected:
  // A failed compile is recorded but does not stop the test, and the object's path is returned
  // regardless: ASSERT_TRUE would need a function returning void. A second call with the same name
  // overwrites the earlier source and object.
  std::string Compile(const std::string& name, const std::string& source, std::vector<std::string> flags) {
    const std::string c = dir_.file(name + ".c"), o = dir_.file(name + ".o");
    // Written beside the source, where a quoted #include looks first, so no -I flag is needed.
    WriteFile(dir_.file("trace.h"), kTraceHeader);
    WriteFile(c, "#include \"trace.h\"\n" + source);
    std::vector<std::string> command{VELOMARK_TEST_CC};
    command.insert(command.end(), flags.begin(), flags.end());
    for (const std::string& arg : {std::string("-c"), c, std::string("-o"), o}) command.push_back(arg);
    EXPECT_TRUE(RunTool(command)) << "the compiler failed on " << c;
    return o;
  }

  TempDir dir_;
};

// The statements stand outside the loop and each ID is used once, because a label defined twice,
// for instance by an unrolled loop, would not assemble. __LOG(7) sits in a branch yet still leaves
// its label, as symbols do not depend on what runs.
const char kSource[] = R"(
static int counter;
void Tick(int n) {
  __TRACE(0x40, "tick %d", n);
  if (n > 3) __LOG(7, "big");
  for (int i = 0; i < n; ++i) counter += i;
  __TRACE(127);
  __LOG(0, "done");
}
int Peek(void) { __TRACE(0x55); return counter; }
)";

TEST_F(RealObjectTest, CompiledCReservesTheStatementsIds) {
  if (!Exists(VELOMARK_TEST_CC)) GTEST_SKIP() << "no C compiler";
  for (const char* opt : {"-O0", "-O2"}) {
    const std::string o = Compile("main", kSource, {"-m32", "-ffreestanding", opt});
    EXPECT_EQ(HarvestPath(o), Reserved({0x40, 0x55, 0x7F}, {0, 7})) << opt;
  }
}

// The IDE's step fails on a 64-bit object at its header; the command reads it as a 32-bit one.
TEST_F(RealObjectTest, SixtyFourBitObjectIsTheCommandsAlone) {
  if (!Exists(VELOMARK_TEST_CC)) GTEST_SKIP() << "no C compiler";
  for (const char* opt : {"-O0", "-O2"}) {
    // One object serves both harvests below, so only the reach can explain their different
    // results.
    const std::string o = Compile("wide", kSource, {"-m64", "-ffreestanding", opt});
    EXPECT_EQ(HarvestPath(o), Fails(ERR_OBJECT_READ)) << opt;
    EXPECT_EQ(HarvestPath(o, objects::ElfReach::kEveryElf), Reserved({0x40, 0x55, 0x7F}, {0, 7})) << opt;
  }
}

TEST_F(RealObjectTest, AssembledSymbolsOnlyGlobalUntypedCount) {
  if (!Exists(VELOMARK_TEST_AS)) GTEST_SKIP() << "no assembler";
  const std::string s = dir_.file("start.s"), o = dir_.file("start.o");
  WriteFile(s, R"(
        .text
        .globl __TRACE_65
__TRACE_65:
        nop
__TRACE_66:                       # local
        nop
        .globl __LOG_9
        .type __LOG_9, @function   # a function
__LOG_9:
        ret
        .weak __LOG_10
__LOG_10:
        .globl __LOG_100
__LOG_100:
        .globl __LOG_7x
__LOG_7x:
        .data
        .globl __TRACE_70
        .type __TRACE_70, @object
__TRACE_70:
        .long 1
)");
  ASSERT_TRUE(RunTool({VELOMARK_TEST_AS, "--32", s, "-o", o}));
  // 65 is 0x41, and "__LOG_7x" gives 7 because scanning stops at the x. The local 66, the function
  // 9, the weak 10 and the data object 70 are all left out.
  EXPECT_EQ(HarvestPath(o), Reserved({0x41}, {7, 100}));
}

// The numbers of every object member, in member order, as `ar` and a BSD archive hold them.
class RealArchiveTest : public RealObjectTest {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so no test here sees an empty
    // `objects_`.
    if (!Exists(VELOMARK_TEST_CC) || !Exists(VELOMARK_TEST_AR)) GTEST_SKIP() << "no C compiler or archiver";
    const std::vector<std::string> flags{"-m32", "-ffreestanding", "-O2"};
    // The IDs differ between the objects, so a missing or misplaced member shows in the result.
    // The second file name does not fit the 16-byte name field of an archive header, which forces
    // a long name.
    objects_ = {Compile("first", "void A(void) { __TRACE(0x41); __LOG(3); }", flags),
                Compile("a_member_name_of_more_than_sixteen", "void B(void) { __TRACE(0x7E); }", flags)};
    notes_ = dir_.file("notes.txt");
    WriteFile(notes_, "seven b");  // odd-sized, so the next member is padded
  }

  // An archive without a value becomes {-1}, so a comparison fails with a readable list instead of
  // dereferencing an empty optional.
  static std::vector<std::int32_t> Trace(const std::optional<objects::IdNumbers>& ids) {
    return ids ? ids->trace() : std::vector<std::int32_t>{-1};
  }

  std::vector<std::string> objects_;
  std::string notes_;
};

TEST_F(RealArchiveTest, GnuArchiveFromAr) {
  const std::string lib = dir_.file("libtrace.a");
  ASSERT_TRUE(RunTool({VELOMARK_TEST_AR, "rcs", lib, objects_[0], notes_, objects_[1]}));
  const std::string image = ReadFile(lib);
  // The first member's header follows the 8-byte magic and opens with its 16-byte name; "/" alone
  // names the symbol table.
  ASSERT_EQ(image.substr(8, 16), "/               ") << "a symbol table first";
  // "/0" points to offset 0 of the long-name table. The newline before it is the padding after the
  // seven bytes of notes.txt.
  ASSERT_NE(image.find("\n/0              "), std::string::npos) << "a long name";
  const std::optional<objects::IdNumbers> ids = ReadReservedIds(lib.c_str());
  EXPECT_EQ(Trace(ids), (std::vector<std::int32_t>{0x41, 0x7E}));
  EXPECT_EQ(ids->log(), std::vector<std::int32_t>{3});

  const std::string notesOnly = dir_.file("libnotes.a");
  ASSERT_TRUE(RunTool({VELOMARK_TEST_AR, "rc", notesOnly, notes_}));
  // With no object among its members the archive yields no value at all, which differs from an
  // object that holds no IDs.
  EXPECT_FALSE(ReadReservedIds(notesOnly.c_str()));
}

TEST_F(RealArchiveTest, BsdArchiveOfCompiledObjects) {
  ArchiveBuilder b(ArchiveBuilder::kBsd);
  b.SymbolTable(std::string(8, '\0')).Member("first.o", ReadFile(objects_[0])).Member("notes.txt", ReadFile(notes_));
  b.Member("a_member_name_of_more_than_sixteen.o", ReadFile(objects_[1]));
  const std::string lib = dir_.file("libbsd.a");
  WriteFile(lib, b.Build());
  EXPECT_EQ(Trace(ReadReservedIds(lib.c_str())), (std::vector<std::int32_t>{0x41, 0x7E}));
}

TEST_F(RealArchiveTest, SixtyFourBitMembersAreRead) {
  const std::string wide = Compile("wide", kSource, {"-m64", "-ffreestanding"});
  const std::string lib = dir_.file("libwide.a");
  ASSERT_TRUE(RunTool({VELOMARK_TEST_AR, "rcs", lib, objects_[0], wide}));
  const std::optional<objects::IdNumbers> ids = ReadReservedIds(lib.c_str());
  // Member order first, then symbol-table order inside each: 0x41 comes from the first object, the
  // rest from the wide one in the order of its source, not sorted.
  EXPECT_EQ(Trace(ids), (std::vector<std::int32_t>{0x41, 0x40, 0x7F, 0x55}));
  EXPECT_EQ(ids->log(), (std::vector<std::int32_t>{3, 7, 0}));
}

TEST_F(RealArchiveTest, ThinArchiveFromAr) {
  const std::string lib = dir_.file("libthin.a"), nested = dir_.file("libnested.a");
  ASSERT_TRUE(RunTool({VELOMARK_TEST_AR, "rcs", nested, objects_[1]}));
  // T makes the archive thin: it records where the members' files are, not their bytes, so those
  // files must still exist when it is read. 0x7E can be reached only through the nested archive.
  ASSERT_TRUE(RunTool({VELOMARK_TEST_AR, "rcsT", lib, objects_[0], notes_, nested}));
  // Some archivers give T another meaning, so the magic confirms that a thin archive was really
  // made.
  ASSERT_EQ(ReadFile(lib).substr(0, 8), "!<thin>\n");
  EXPECT_EQ(Trace(ReadReservedIds(lib.c_str())), (std::vector<std::int32_t>{0x41, 0x7E}));
}

}  // namespace
}  // namespace velomark::testing
