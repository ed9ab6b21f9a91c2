// Objects made by the machine's own compiler and assembler: the IDs their trace statements leave
// as symbols are exactly the ones reserved.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/harvest_testing.h"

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
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Exists(const char* tool) { return tool[0] != '\0' && access(tool, X_OK) == 0; }

class RealObjectTest : public ::testing::Test {
 protected:
  std::string Compile(const std::string& name, const std::string& source, std::vector<std::string> flags) {
    const std::string c = dir_.file(name + ".c"), o = dir_.file(name + ".o");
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

TEST_F(RealObjectTest, SixtyFourBitObjectFailsAtTheHeader) {
  if (!Exists(VELOMARK_TEST_CC)) GTEST_SKIP() << "no C compiler";
  const std::string o = Compile("wide", kSource, {"-m64", "-ffreestanding"});
  EXPECT_EQ(HarvestPath(o), Fails(ERR_OBJECT_READ));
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
  EXPECT_EQ(HarvestPath(o), Reserved({0x41}, {7, 100}));
}

}  // namespace
}  // namespace velomark::testing
