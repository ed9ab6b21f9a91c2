#include "numbering/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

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

namespace velomark {
namespace {

// The scanners' rules byte by byte, with no fast paths: the reference the real ones must equal.
struct Reference {
  std::uint32_t pos = 0;
  int kind = 0;
  bool pending = false, prevNotAlnum = true, blank = false;
  int state = 0;  // C: 0 code, 1 after slash, 2 line, 3 block, 4 block star; assembly: 0 code, 2 comment
  std::vector<StatementRef> out;

  void Step(unsigned char c) {
    static const std::string trace = "__TRACE", log = "__LOG";
    if (c == '_') {
      if (pos > 0 || prevNotAlnum) ++pos;
      return;
    }
    if (pos == 0) return;
    if (kind == 0) {
      if (pos < trace.size() && trace[pos] == c) kind = SK_TRACE, ++pos;
      else if (pos < log.size() && log[pos] == c) kind = SK_LOG, ++pos;
      else pos = 0;
      return;
    }
    const std::string& k = kind == SK_TRACE ? trace : log;
    if (pos < k.size() && k[pos] == c) {
      if (++pos == k.size()) pos = 0, pending = true;
    } else {
      pos = 0, kind = 0;
    }
  }
  void Note(unsigned char c) { prevNotAlnum = !std::isalnum(c) || c >= 0x80; }
  void Cancel() { pending = false, kind = 0, blank = false; }

  void C(unsigned char c, std::uint32_t p) {
    switch (state) {
      case 2: if (c == '\n' || c == '\r') state = 0; return;
      case 3: if (c == '*') state = 4; return;
      case 4: state = c == '/' ? 0 : c == '*' ? 4 : 3; return;
      case 1:
        if (c == '/') { state = 2; Cancel(); return; }
        if (c == '*') { state = 3; return; }
        if (pending) Cancel();
        state = 0;
    }
    if (c == '/') { state = 1; pos = 0; if (!pending) kind = 0; prevNotAlnum = true; return; }
    if (pending) {
      if (c == '(') { out.push_back({static_cast<StatementKind>(kind), p + 1}); Cancel(); }
      else if (c != ' ' && c != '\t') Cancel();
    }
    Step(c);
    Note(c);
  }

  void Asm(unsigned char c, std::uint32_t p) {
    if (state == 2) { if (c == '\n' || c == '\r') state = 0; return; }
    if (c == ';') { state = 2; Cancel(); pos = 0; prevNotAlnum = true; return; }
    if (pending) {
      if (c == ' ' || c == '\t') { blank = true; prevNotAlnum = true; return; }
      if (blank) { out.push_back({static_cast<StatementKind>(kind), p}); Cancel(); Note(c); return; }
      Cancel();
    }
    Step(c);
    Note(c);
  }
};

TEST(ScannerEquivalenceTest, FastPathsMatchTheByteByByteRules) {
  // Pieces of keywords, comments and blanks, so that statements, near misses and splits all occur.
  const std::vector<std::string> pieces = {"__TRACE", "__LOG", "_",  "__",  "__TR", "ACE", "__T", "_ACE", "OG",
                                           "(",       " ",     "\t", "\n", "\r",   "/",   "*",   ";",    "x",
                                           "1",       "E",     "G",   "a_",  "//",   "/*",  "*/",  "\xC3"};
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
  std::size_t statements = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (std::uint32_t n = next() % 60; n > 0; --n) text += pieces[next() % pieces.size()];
    for (bool assembly : {false, true}) {
      Reference ref;
      for (std::uint32_t p = 0; p < text.size(); ++p) {
        auto c = static_cast<unsigned char>(text[p]);
        assembly ? ref.Asm(c, p) : ref.C(c, p);
      }
      // Fed in random pieces, as blocks of any size would be.
      StatementList got;
      CScanner cs;
      AsmScanner as;
      std::uint32_t at = 0;
      while (at < text.size()) {
        std::uint32_t n = std::min<std::uint32_t>(1 + next() % 40, static_cast<std::uint32_t>(text.size()) - at);
        auto* data = reinterpret_cast<const unsigned char*>(text.data()) + at;
        assembly ? as.Feed(data, n, at, got) : cs.Feed(data, n, at, got);
        at += n;
      }
      ASSERT_EQ(std::vector<StatementRef>(got.begin(), got.end()), ref.out)
          << (assembly ? "assembly: " : "C: ") << ::testing::PrintToString(text);
      statements += ref.out.size();
    }
  }
  EXPECT_GT(statements, 1000u) << "the texts must hold statements to compare";
}

}  // namespace
}  // namespace velomark
