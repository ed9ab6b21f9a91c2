/*
 * Checks the C and assembly scanners against hand-made tables, across block boundaries, through
 * files and on generated text. A ScanCase pairs a text with the statements expected in it, in file
 * order, and each table text goes through both Scan and ReferenceScan. The tables thus vouch for
 * the reference, whose answers the last test takes as right for random texts. Throughout, the flag
 * false selects C and true assembly.
 */
#include "numbering/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/scan_pieces.h"
#include "testing/scan_reference.h"
#include "testing/temp_dir.h"

namespace velomark {
namespace {

using testing::ReferenceScan;
using testing::Scan;
using testing::TempDir;
using testing::WriteFile;

struct ScanCase {
  const char* text;
  std::vector<StatementRef> expected;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScanCase.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class CScannerTest : public ::testing::TestWithParam<ScanCase> {};

// The reference must read each case as the scanner does.
TEST_P(CScannerTest, FindsStatements) {
  EXPECT_EQ(Scan(GetParam().text, false), GetParam().expected);
  EXPECT_EQ(ReferenceScan(GetParam().text, false), GetParam().expected) << "reference";
}

// The offset is that of the ID, not of the keyword: in "__TRACE  \t(6)" the parenthesis is byte
// 10, so T(11) is expected.
const StatementRef T(std::uint32_t offset) { return {SK_TRACE, offset}; }
const StatementRef L(std::uint32_t offset) { return {SK_LOG, offset}; }

// Quotes and splices mean nothing here: the "//" in quotes hides the __TRACE up to the line end,
// and a backslash does not carry a line comment on. A statement counts from its parenthesis, even
// with no argument behind it, so in "x; __TRACE(" the offset 11 equals the text's length.
INSTANTIATE_TEST_SUITE_P(
    Table, CScannerTest,
    ::testing::Values(ScanCase{"x = 1; __TRACE(5); __LOG(7, y);", {T(15), L(25)}}, ScanCase{"", {}},
                      ScanCase{"int main(void) { return 0; }\n", {}}, ScanCase{"__TRACE  \t(6)", {T(11)}},
                      ScanCase{"__TRACE\n(7)", {}}, ScanCase{"__TRACEX(5)", {}}, ScanCase{"__TRACE_X(1)", {}},
                      ScanCase{"MY__TRACE(1)", {}}, ScanCase{"1__TRACE(1)", {}}, ScanCase{"__trace(1)", {}},
                      ScanCase{"a___TRACE(1)", {T(10)}}, ScanCase{"___TRACE(1)", {}}, ScanCase{"(__TRACE(1))", {T(9)}},
                      ScanCase{"y/__TRACE(1)", {T(10)}}, ScanCase{"/* __TRACE(1) */", {}},
                      ScanCase{"// __LOG(2, x)", {}}, ScanCase{"/*/ __TRACE(1) */", {}},
                      ScanCase{"/* x **/ __TRACE(1)", {T(17)}}, ScanCase{"__TRACE /* ( */ (1)", {T(17)}},
                      ScanCase{"__TRACE // c\n(1)", {}}, ScanCase{"__TRACE / (1)", {}},
                      ScanCase{"__TR/ __LOG(1, a)", {L(12)}}, ScanCase{"s = \"__TRACE(3)\";", {T(13)}},
                      ScanCase{"c = '//'; __TRACE(1);\n__LOG(2, x);", {L(28)}}, ScanCase{"// a\r__TRACE(1)", {T(13)}},
                      ScanCase{"// a\\\n__TRACE(1)", {T(14)}}, ScanCase{"x; __TRACE(", {T(11)}},
                      ScanCase{"__LOG(1, a) __TRACE(2) __LOG(3, b)", {L(6), T(20), L(29)}},
                      ScanCase{"__LOG\t(", {L(7)}}, ScanCase{"_\xC3__TRACE(1)", {T(10)}},
                      // Underscores are counted, not compared.
                      ScanCase{"___RACE(1)", {T(8)}}, ScanCase{"___OG(1)", {L(6)}}, ScanCase{"_____(1)", {}}));

class AsmScannerTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(AsmScannerTest, FindsStatements) {
  EXPECT_EQ(Scan(GetParam().text, true), GetParam().expected);
  EXPECT_EQ(ReferenceScan(GetParam().text, true), GetParam().expected) << "reference";
}

INSTANTIATE_TEST_SUITE_P(Table, AsmScannerTest,
                         ::testing::Values(ScanCase{"\t__TRACE 5\n\t__LOG 7, x\n", {T(9), L(18)}},
                                           ScanCase{"\t__TRACE\t  0x41 ; comment\n", {T(11)}},
                                           ScanCase{"; __TRACE 5", {}}, ScanCase{"\t__TRACE ;x", {}},
                                           ScanCase{"\t__TRACE \n", {T(9)}}, ScanCase{"x__TRACE 5", {}},
                                           ScanCase{" a___TRACE 6", {T(11)}}, ScanCase{"\t__TRACE __LOG 5, x", {T(9)}},
                                           ScanCase{"\tdb ';' \n\t__TRACE 5\n", {T(18)}},
                                           ScanCase{"/__TRACE 5", {T(9)}},
                                           ScanCase{"\t__TRACE 5\r\n\t__TRACE 6 \r\n", {T(9), T(21)}},
                                           // A keyword running straight into other text is left alone.
                                           ScanCase{"\t__TRACE_ON 1\n", {}}, ScanCase{"\t__LOGGER 1, x\n", {}},
                                           ScanCase{"\t__TRACE(5)\n", {}}, ScanCase{"\t__TRACE\n\tnop\n", {}},
                                           ScanCase{"/* __TRACE 5 */", {T(11)}}, ScanCase{"\t___RACE 5", {T(9)}},
                                           ScanCase{"\t___OG 5, x", {L(7)}}));

// Blocks are 4096 bytes; state has to carry across their boundary.
TEST(ScannerBlockTest, StateCarriesAcrossBlocks) {
  // 4093 blanks leave room for "__T" before offset 4096, so the match position has to survive the
  // block's end. The parenthesis is then byte 4100 and the ID byte 4101.
  std::string pad(4093, ' ');
  EXPECT_EQ(Scan(pad + "__TRACE(1)", false), std::vector<StatementRef>{T(4101)}) << "keyword split";
  EXPECT_EQ(Scan(std::string(4088, ' ') + "__TRACE(1)", false), std::vector<StatementRef>{T(4096)})
      << "( at offset 4095";
  EXPECT_EQ(Scan(std::string(4095, ' ') + "/* __TRACE(1) */", false), std::vector<StatementRef>{})
      << "comment opened across the boundary";
  EXPECT_EQ(Scan(pad + "\t__TRACE 5", true), std::vector<StatementRef>{T(4102)}) << "assembly";
}

// The file entries read the source to its end in blocks and say whether they found anything.
TEST(ScanSourceTest, ReadsTheWholeFile) {
  TempDir dir;
  struct Case {
    std::string text;
    bool isAssembly;
    std::vector<StatementRef> expected;
  };
  const std::string pad(9000, ' ');
  // The 9000 blanks fill two blocks and part of a third. The ID is at 814 in the third, whose base
  // 8192 makes it 9006.
  for (const Case& c : {Case{"", false, {}}, Case{"int x;\n", false, {}}, Case{pad + "__LOG(1, a)", false, {L(9006)}},
                        Case{"\t__TRACE 5\n", true, {T(9)}}}) {
    WriteFile(dir.file("s"), c.text);
    ScopedFile file(Files().OpenForRead(dir.file("s").c_str(), true));
    StatementList statements;
    const bool found = c.isAssembly ? ScanAsmSource(file.get(), statements) : ScanCSource(file.get(), statements);
    EXPECT_EQ(std::vector<StatementRef>(statements.begin(), statements.end()), c.expected) << c.text.size();
    EXPECT_EQ(found, !c.expected.empty()) << c.text.size();
  }
}

TEST(ScannerEquivalenceTest, FastPathsMatchTheReferenceInPiecesOfAnySize) {
  // Pieces of keywords, comments and blanks, so that statements, near misses and splits all occur.
  const std::vector<std::string> pieces = {"__TRACE", "__LOG", "_",  "__", "__TR", "ACE", "__T", "_ACE", "OG",
                                           "(",       " ",     "\t", "\n", "\r",   "/",   "*",   ";",    "x",
                                           "1",       "E",     "G",  "a_", "//",   "/*",  "*/",  "\xC3"};
  std::uint32_t seed = 12345;
  // The fixed seed makes a failure repeat. The low bits of such a generator modulo 2^32 have short
  // periods, so the lowest eight are dropped.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
  std::size_t statements = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (std::uint32_t n = next() % 60; n > 0; --n) text += pieces[next() % pieces.size()];
    for (bool assembly : {false, true}) {
      const std::vector<StatementRef> expected = ReferenceScan(text, assembly);
      // Sizes run from 1 to 40: never 0, which would make no progress, and often less than a
      // keyword's length.
      ASSERT_EQ(testing::ScanInPieces(text, assembly, [&] { return 1 + next() % 40; }), expected)
          << (assembly ? "assembly: " : "C: ") << ::testing::PrintToString(text);
      statements += expected.size();
    }
  }
  // Counts the reference's answers for both languages; with none, the comparisons above would pass
  // and show nothing.
  EXPECT_GT(statements, 1000u) << "the texts must hold statements to compare";
}

}  // namespace
}  // namespace velomark
