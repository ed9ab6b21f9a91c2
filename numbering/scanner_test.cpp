#include "numbering/scanner.h"

#include <gtest/gtest.h>

#include "testing/numbering_helpers.h"

namespace velomark {
namespace {

using testing::Scan;
using testing::TempDir;

struct ScanCase {
  const char* text;
  std::vector<StatementRef> expected;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class CScannerTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(CScannerTest, FindsStatements) {
  TempDir dir;
  EXPECT_EQ(Scan(dir, GetParam().text, false), GetParam().expected);
}

const StatementRef T(std::uint32_t offset) { return {SK_TRACE, offset}; }
const StatementRef L(std::uint32_t offset) { return {SK_LOG, offset}; }

INSTANTIATE_TEST_SUITE_P(
    Table, CScannerTest,
    ::testing::Values(ScanCase{"x = 1; __TRACE(5); __LOG(7, y);", {T(15), L(25)}}, ScanCase{"", {}},
                      ScanCase{"int main(void) { return 0; }\n", {}}, ScanCase{"__TRACE  \t(6)", {T(11)}},
                      ScanCase{"__TRACE\n(7)", {}}, ScanCase{"__TRACEX(5)", {}}, ScanCase{"__TRACE_X(1)", {}},
                      ScanCase{"MY__TRACE(1)", {}}, ScanCase{"1__TRACE(1)", {}}, ScanCase{"__trace(1)", {}},
                      ScanCase{"a___TRACE(1)", {T(10)}}, ScanCase{"___TRACE(1)", {}},
                      ScanCase{"(__TRACE(1))", {T(9)}}, ScanCase{"y/__TRACE(1)", {T(10)}},
                      ScanCase{"/* __TRACE(1) */", {}}, ScanCase{"// __LOG(2, x)", {}},
                      ScanCase{"/*/ __TRACE(1) */", {}}, ScanCase{"/* x **/ __TRACE(1)", {T(17)}},
                      ScanCase{"__TRACE /* ( */ (1)", {T(17)}}, ScanCase{"__TRACE // c\n(1)", {}},
                      ScanCase{"__TRACE / (1)", {}}, ScanCase{"__TR/ __LOG(1, a)", {L(12)}},
                      ScanCase{"s = \"__TRACE(3)\";", {T(13)}}, ScanCase{"c = '//'; __TRACE(1);\n__LOG(2, x);", {L(28)}},
                      ScanCase{"// a\r__TRACE(1)", {T(13)}}, ScanCase{"// a\\\n__TRACE(1)", {T(14)}},
                      ScanCase{"x; __TRACE(", {T(11)}}, ScanCase{"__LOG(1, a) __TRACE(2) __LOG(3, b)", {L(6), T(20), L(29)}},
                      ScanCase{"__LOG\t(", {L(7)}}, ScanCase{"_\xC3__TRACE(1)", {T(10)}}));

class AsmScannerTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(AsmScannerTest, FindsStatements) {
  TempDir dir;
  EXPECT_EQ(Scan(dir, GetParam().text, true), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AsmScannerTest,
    ::testing::Values(ScanCase{"\t__TRACE 5\n\t__LOG 7, x\n", {T(9), L(18)}},
                      ScanCase{"\t__TRACE\t  0x41 ; comment\n", {T(11)}}, ScanCase{"; __TRACE 5", {}},
                      ScanCase{"\t__TRACE ;x", {}}, ScanCase{"\t__TRACE \n", {T(9)}}, ScanCase{"x__TRACE 5", {}},
                      ScanCase{" a___TRACE 6", {T(11)}}, ScanCase{"\t__TRACE __LOG 5, x", {T(9)}},
                      ScanCase{"\tdb ';' \n\t__TRACE 5\n", {T(18)}}, ScanCase{"/__TRACE 5", {T(9)}},
                      ScanCase{"\t__TRACE 5\r\n\t__TRACE 6 \r\n", {T(9), T(21)}},
                      // A keyword running straight into other text is left alone.
                      ScanCase{"\t__TRACE_ON 1\n", {}}, ScanCase{"\t__LOGGER 1, x\n", {}},
                      ScanCase{"\t__TRACE(5)\n", {}}, ScanCase{"\t__TRACE\n\tnop\n", {}},
                      ScanCase{"/* __TRACE 5 */", {T(11)}}));

// Blocks are 4096 bytes; state has to carry across their boundary.
TEST(ScannerBlockTest, StateCarriesAcrossBlocks) {
  TempDir dir;
  std::string pad(4093, ' ');
  EXPECT_EQ(Scan(dir, pad + "__TRACE(1)", false), std::vector<StatementRef>{T(4101)}) << "keyword split";
  EXPECT_EQ(Scan(dir, std::string(4088, ' ') + "__TRACE(1)", false), std::vector<StatementRef>{T(4096)})
      << "( at offset 4095";
  EXPECT_EQ(Scan(dir, std::string(4095, ' ') + "/* __TRACE(1) */", false), std::vector<StatementRef>{})
      << "comment opened across the boundary";
  EXPECT_EQ(Scan(dir, pad + "\t__TRACE 5", true), std::vector<StatementRef>{T(4102)}) << "assembly";
}

}  // namespace
}  // namespace velomark
