/*
 * Runs short sources through Rewrite or AssignIds and compares the copy or the error with what is
 * expected. A table covers single sources, and separate tests cover arguments that cross a block
 * boundary, ArgumentSkip alone, statement lists or sizes that don't match the text, emptied pools
 * and failing file calls. Pools are state that each run uses up: the expected texts 0x40 and 0 are
 * the smallest IDs of freshly filled pools, so Fill comes before the run. The fault test first
 * logs the file calls of a run, then repeats that run with one of them failing, so both runs must
 * use the same text.
 */
#include "numbering/rewriter.h"

#include <gtest/gtest.h>

#include "numbering/argument_skip.h"
#include "base/error_code.h"
#include "testing/faulty_file_system.h"
#include "testing/numbering_helpers.h"

namespace velomark {
namespace {

using testing::Rewrite;
using testing::TempDir;

struct RewriteCase {
  const char* name;
  bool isAssembly;
  // A std::string rather than a char pointer because some cases hold NUL bytes; those must be
  // built with an explicit length, or the text would end at the first NUL.
  std::string text;
  std::string expected;  // the copy; ignored when an error is expected
  // An ERROR_CODE as int, or -1 for a run that must succeed. The test maps a missing error to the
  // same -1, so one comparison covers both outcomes.
  int error = -1;
};

// GoogleTest finds this through the argument's namespace and prints the short case name instead of
// the raw bytes of the struct.
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class RewriterTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewriterTest, WritesTheCopy) {
  const RewriteCase& c = GetParam();
  TempDir dir;
  IdPools pools;
  pools.Fill();
  auto result = Rewrite(dir, c.text, c.isAssembly, pools);
  EXPECT_EQ(result.error ? static_cast<int>(*result.error) : -1, c.error);
  // A failed run may leave a partial copy, so the text is compared only where success is expected.
  if (c.error < 0) {
    EXPECT_EQ(result.copy, c.expected);
  }
}

// With "__TRACE(" behind it the argument begins at 4086. Its 14 digits then fill 4086 to 4099, ten
// in the first 4096-byte block and four in the next, so the skip has to go on after another read.
const std::string kPad4078(4078, ' ');

// Two pairs of cases mark the limits. "a;\n__TRACE(" has its argument at offset 11, which is also
// the size, so no ID is written; one more byte and the ID is written with the skip still pending
// at the end. In "__TRACE(__TRACE()" the first skip stops at the ")" at 16, exactly where the
// second argument begins, which is why AssignIds rejects an offset equal to the resume point and
// not just a smaller one.
INSTANTIATE_TEST_SUITE_P(
    Table, RewriterTest,
    ::testing::Values(
        RewriteCase{"Basic", false, "x = 1; __TRACE(5); __LOG(7, y);\n", "x = 1; __TRACE(0x40); __LOG(0, y);\n"},
        RewriteCase{"ReplacedInFileOrder", false, "__TRACE(0x41); __TRACE(0x40);", "__TRACE(0x40); __TRACE(0x41);"},
        RewriteCase{"EmptyArgument", false, "__TRACE()", "__TRACE(0x40)"},
        RewriteCase{"BlanksInsideGo", false, "__TRACE(  5 ) __LOG( 0x12 , y)", "__TRACE(0x40) __LOG(0, y)"},
        RewriteCase{"SkipEndsAtFirstParen", false, "__TRACE(f(5));", "__TRACE(0x40));"},
        RewriteCase{"EndsInsideArgument", false, "a;\n__TRACE(1", "a;\n__TRACE(0x40"},
        RewriteCase{"EndsAtParen", false, "a;\n__TRACE(", "a;\n__TRACE("},
        RewriteCase{"IdTexts", false, "__LOG(a,)__LOG(b,)", "__LOG(0,)__LOG(0x1,)"},
        RewriteCase{"AsmTrace", true, "\t__TRACE 5,x\n", "\t__TRACE 0x40\n"},
        RewriteCase{"AsmComment", true, "__TRACE\t  0x41 ; comment\n", "__TRACE\t  0x40 ; comment\n"},
        RewriteCase{"AsmLog", true, "\t__LOG 7, x\r\n", "\t__LOG 0, x\r\n"},
        RewriteCase{"AsmTrailingBlank", true, "\t__TRACE \n\tnop\n", "\t__TRACE 0x40\n\tnop\n"},
        RewriteCase{"AcrossBlocks", false, kPad4078 + "__TRACE(" + std::string(14, '9') + ")z",
                    kPad4078 + "__TRACE(0x40)z"},
        // Dropping text beyond the statement would lose code: rejected.
        RewriteCase{"LogSkipAcrossStatement", false, "__LOG(5);\nf(a, b);\n", "", ERR_SYNTAX},
        RewriteCase{"SwallowedStatement", false, "__LOG(__TRACE(2), x)", "", ERR_SYNTAX},
        RewriteCase{"OverlapWithSemicolon", false, "__LOG(1); __TRACE(2); f(a, b);", "", ERR_SYNTAX},
        RewriteCase{"AsmLogAcrossLine", true, "\t__LOG 5\n\tmov a, b\n", "", ERR_SYNTAX},
        RewriteCase{"UnterminatedAtEndWithCode", false, "__TRACE(1; x", "", ERR_SYNTAX},
        RewriteCase{"UnterminatedSwallowsStatementAtEnd", false, "__TRACE(x\n__TRACE(1", "", ERR_SYNTAX},
        // The second keyword is dropped with the first argument; its ID would be glued to the first.
        RewriteCase{"SwallowedKeyword", false, "__TRACE(__TRACE()", "", ERR_SYNTAX},
        RewriteCase{"AsmSwallowedKeyword", true, "\t__LOG 1 __LOG ,x\n", "", ERR_SYNTAX},
        RewriteCase{"UnterminatedSwallowsParenAtEnd", false, "__TRACE(x __TRACE(", "", ERR_SYNTAX},
        // A NUL byte in an argument once cut the copy short there without an error.
        RewriteCase{"NulInArgument", false, std::string("__TRACE(1\0) x = y\n}\n", 20), "", ERR_SYNTAX},
        RewriteCase{"NulInArgumentAtEnd", false, std::string("__TRACE(1\0)\n}\n", 14), "", ERR_SYNTAX},
        RewriteCase{"AsmNulInArgument", true, std::string("\t__LOG 1\0, x", 12), "", ERR_SYNTAX},
        RewriteCase{"NulOutsideArguments", false, std::string("\0__TRACE(1)\0", 12),
                    std::string("\0__TRACE(0x40)\0", 15)},
        // A __LOG skip may not run out of its own parentheses into the code after the statement.
        RewriteCase{"LogSkipPastItsOwnParen", false, "#define LOG_START() __LOG(1)\nvoid f(int a, int b);\n", "",
                    ERR_SYNTAX},
        RewriteCase{"LogSkipPastItsOwnParenOnALine", false, "void g(void) { __LOG(1) }\nvoid f(int a, int b);\n", "",
                    ERR_SYNTAX},
        RewriteCase{"LogParenthesesInsideTheArgument", false, "__LOG(a[(1)], x);", "__LOG(0, x);"},
        RewriteCase{"LogSkipEndsAtFirstComma", false, "__LOG(f(x, 1), x);", "__LOG(0, 1), x);"},
        RewriteCase{"AsmLogParenIsArgumentText", true, "\t__LOG 1), x\n", "\t__LOG 0, x\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RewriterBlockTest, PendingSkipReachesOnlyIntoTheNextBlock) {
  TempDir dir;
  IdPools pools;
  pools.Fill();
  std::string start = std::string(4080, ' ') + "__LOG(";  // the argument begins at 4086
  // The comma lies at 4086 + 4000 = 8086, inside the second block, so the pending skip finds it
  // there.
  auto ok = Rewrite(dir, start + std::string(4000, '1') + ", x)", false, pools);
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.copy, start + "0, x)");
  // Here the comma lies at 12182, in the third block. The second block holds only digits, so Find
  // returns its end and AssignIds gives up instead of carrying the skip further.
  auto tooFar = Rewrite(dir, start + std::string(4096 + 4000, '1') + ", x)", false, pools);
  EXPECT_EQ(tooFar.error, ERR_SYNTAX);
}

TEST(RewriterBlockTest, ParenthesesAreCountedAcrossTheBlockBoundary) {
  TempDir dir;
  IdPools pools;
  pools.Fill();
  std::string start = std::string(4080, ' ') + "__LOG(a[(";  // "(" in the first block
  // The "(" at 4088 is closed by the ")" at 4109 in the second block. If the depth were lost
  // between the blocks, that ")" would look like the end of the statement and fail.
  auto ok = Rewrite(dir, start + std::string(20, '1') + ")], x)", false, pools);
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.copy, std::string(4080, ' ') + "__LOG(0, x)");
  // No parenthesis is open in this argument, so the ")" at 4107 closes the __LOG itself before a
  // comma was found. The comma in f(a, b) must not be taken as the delimiter.
  auto closing =
      Rewrite(dir, std::string(4080, ' ') + "__LOG(a" + std::string(20, '1') + ") }\nf(a, b);", false, pools);
  EXPECT_EQ(closing.error, ERR_SYNTAX);
}

// The skip as a caller that holds the whole text, or its pieces, uses it.
TEST(ArgumentSkipTest, FindsTheDelimiterAndCarriesItsStateOn) {
  // Returns the index of the delimiter in the whole text, the text's length if there is none, -1
  // for ERR_SYNTAX and -2 for another error, so a wrong error code can't pass as the expected one.
  auto find = [](StatementKind kind, bool assembly, const std::string& text) -> long {
    ArgumentSkip skip(kind, assembly);
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    try {
      // In two pieces: the depth opened in the first counts in the second.
      std::size_t half = text.size() / 2;
      std::size_t d = skip.Find(data, 0, half);
      // Find reports "not found" by returning the end it was given, so d == half means the same
      // skip object must go on with the second piece. Positions count from the start of data, so
      // the second result needs no adjustment.
      return static_cast<long>(d < half ? d : skip.Find(data, half, text.size()));
    } catch (ERROR_CODE e) {
      return e == ERR_SYNTAX ? -1 : -2;
    }
  };
  EXPECT_EQ(find(SK_LOG, false, "a[(1)], x)"), 6);
  // The split falls after "((1)", leaving one parenthesis open. The ")" at 4 closes it only if the
  // depth was carried over; then the comma at 5 ends the argument.
  EXPECT_EQ(find(SK_LOG, false, "((1)), x"), 5);
  EXPECT_EQ(find(SK_LOG, false, "(1)), x"), -1);
  EXPECT_EQ(find(SK_LOG, false, "1; x, y"), -1);
  EXPECT_EQ(find(SK_TRACE, false, "f(5));"), 3);
  EXPECT_EQ(find(SK_TRACE, true, "0x41 ; c"), 4);
  EXPECT_EQ(find(SK_LOG, true, "5\n\tmov a, b"), -1);
  EXPECT_EQ(find(SK_LOG, false, std::string("1\0, x", 5)), -1);
  EXPECT_EQ(find(SK_LOG, false, "no delimiter"), 12);
}

// A statement list that does not fit the text read (here one past its end) is not a numbered copy.
TEST(RewriterTest, EveryStatementMustBeNumbered) {
  TempDir dir;
  const std::string text = "__TRACE(1);\n";
  testing::WriteFile(dir.file("in.c"), text);
  ScopedFile in(Files().OpenForRead(dir.file("in.c").c_str(), true));
  ScopedFile out(Files().CreateForWrite(dir.file("out.c").c_str()));
  IdPools pools;
  pools.Fill();
  // The argument of "__TRACE(1);\n" begins at 8. Offset 40 is beyond the 12 bytes, so that entry
  // is still in the list when the source ends.
  StatementList statements{{SK_TRACE, 8}, {SK_TRACE, 40}};
  EXPECT_THROW(AssignIds(out.get(), in.get(), text.size(), statements, false, pools), ERROR_CODE);
  // AssignIds removes the statements it numbers, so the list is set anew before each call. The
  // open handles can be reused because it seeks both to 0 first.
  statements = {{SK_TRACE, 8}};
  EXPECT_NO_THROW(AssignIds(out.get(), in.get(), text.size(), statements, false, pools));
  // A source that reads shorter or longer than its size when scanned.
  for (std::uint64_t size : {text.size() - 1, text.size() + 1}) {
    statements = {{SK_TRACE, 8}};
    try {
      // With size 11 the first read already delivers more than allowed and fails before anything
      // is written. With 13 the text is copied, and the error comes when the read at the end finds
      // only 12 bytes.
      AssignIds(out.get(), in.get(), size, statements, false, pools);
      ADD_FAILURE() << size;
    } catch (ERROR_CODE e) {
      EXPECT_EQ(e, ERR_WRITE) << size;
    }
  }
}

TEST(RewriterPoolTest, EmptyPoolsFailWithTheirLimit) {
  TempDir dir;
  IdPools pools;
  pools.Fill();
  pools.TraceIdPool.clear();
  EXPECT_EQ(Rewrite(dir, "a;__TRACE(1);", false, pools).error, ERR_TRACE_LIMIT);
  pools.Fill();
  pools.LogIdPool.clear();
  // The __TRACE comes first in the source, so its ID is taken before the __LOG finds its pool
  // empty. That leaves 63 of 64.
  EXPECT_EQ(Rewrite(dir, "__TRACE(1); __LOG(1, x);", false, pools).error, ERR_LOG_LIMIT);
  EXPECT_EQ(pools.TraceIdPool.size(), 63u) << "IDs taken before the failure stay taken";
}

TEST(RewriterFaultTest, FailedOrShortWritesAndFailedReadsAreErrors) {
  TempDir dir;
  for (bool shortWrite : {false, true}) {
    for (testing::FileOp op : {testing::FileOp::kWrite, testing::FileOp::kRead, testing::FileOp::kSeek}) {
      // Fail the first such call that the rewriter makes (after the scan's reads).
      testing::FaultyFileSystem probe;
      {
        // This run only collects the order of file calls; its result is not checked.
        testing::ScopedFileSystem use(&probe);
        IdPools pools;
        pools.Fill();
        Rewrite(dir, "a; __TRACE(1); b;", false, pools);
      }
      int scanReads = 2;  // the scan reads the block, then finds the end
      int n = 0, seen = 0;
      for (std::size_t i = 0; i < probe.log.size(); ++i) {
        // Reads are counted separately, so the first two are passed over and the third is chosen.
        // For the other operations the first call in the log is taken.
        if (probe.log[i] == op && (op != testing::FileOp::kRead || ++seen > scanReads)) {
          // Calls are numbered from 1, which leaves 0 to mean that no matching call was found.
          n = static_cast<int>(i) + 1;
          break;
        }
      }
      ASSERT_GT(n, 0);
      testing::FaultyFileSystem faulty;
      faulty.fail_at = n;
      // A short write has to fail as well: WriteRun compares the count written with the size asked
      // for, whatever Write returns.
      faulty.short_write = shortWrite;
      testing::ScopedFileSystem use(&faulty);
      IdPools pools;
      pools.Fill();
      auto result = Rewrite(dir, "a; __TRACE(1); b;", false, pools);
      EXPECT_EQ(result.error, ERR_WRITE) << testing::FileOpName(op) << " short=" << shortWrite;
    }
  }
}

}  // namespace
}  // namespace velomark
