#include "numbering/rewriter.h"

#include <gtest/gtest.h>

#include "testing/faulty_file_system.h"
#include "testing/numbering_helpers.h"

namespace velomark {
namespace {

using testing::Rewrite;
using testing::TempDir;

struct RewriteCase {
  const char* name;
  bool isAssembly;
  std::string text;
  std::string expected;  // the copy; ignored when an error is expected
  int error = -1;
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class RewriterTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewriterTest, WritesTheCopy) {
  const RewriteCase& c = GetParam();
  TempDir dir;
  IdPools pools;
  pools.Fill();
  auto result = Rewrite(dir, c.text, c.isAssembly, pools);
  EXPECT_EQ(result.error ? static_cast<int>(*result.error) : -1, c.error);
  if (c.error < 0) {
    EXPECT_EQ(result.copy, c.expected);
  }
}

const std::string kPad4078(4078, ' ');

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
        RewriteCase{"NulOutsideArguments", false, std::string("\0__TRACE(1)\0", 12), std::string("\0__TRACE(0x40)\0", 15)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RewriterBlockTest, PendingSkipReachesOnlyIntoTheNextBlock) {
  TempDir dir;
  IdPools pools;
  pools.Fill();
  std::string start = std::string(4080, ' ') + "__LOG(";  // the argument begins at 4086
  auto ok = Rewrite(dir, start + std::string(4000, '1') + ", x)", false, pools);
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.copy, start + "0, x)");
  auto tooFar = Rewrite(dir, start + std::string(4096 + 4000, '1') + ", x)", false, pools);
  EXPECT_EQ(tooFar.error, ERR_SYNTAX);
}

TEST(RewriterPoolTest, EmptyPoolsFailWithTheirLimit) {
  TempDir dir;
  IdPools pools;
  pools.Fill();
  pools.TraceIdPool.clear();
  EXPECT_EQ(Rewrite(dir, "a;__TRACE(1);", false, pools).error, ERR_TRACE_LIMIT);
  pools.Fill();
  pools.LogIdPool.clear();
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
        testing::ScopedFileSystem use(&probe);
        IdPools pools;
        pools.Fill();
        Rewrite(dir, "a; __TRACE(1); b;", false, pools);
      }
      int scanReads = 2;  // the scan reads the block, then finds the end
      int n = 0, seen = 0;
      for (std::size_t i = 0; i < probe.log.size(); ++i) {
        if (probe.log[i] == op && (op != testing::FileOp::kRead || ++seen > scanReads)) {
          n = static_cast<int>(i) + 1;
          break;
        }
      }
      ASSERT_GT(n, 0);
      testing::FaultyFileSystem faulty;
      faulty.fail_at = n;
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
