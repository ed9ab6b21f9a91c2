/*
 * Checks the statement finder on texts with a known outcome and on generated texts whose outcome
 * is worked out a second way. The table of text cases goes the whole way: a text is written to a
 * temporary file, scanned, numbered, read back and matched against a pattern. The other tests call
 * the finder or the literal parser directly on text in memory. For generated texts the expected
 * result is either a one-thread scan, which split scans must equal, or a plain line-by-line
 * reading of assembly macros. The generators start from fixed seeds, so a failing text comes back
 * on the next run.
 */
#include "stable/held_statement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/error_code.h"
#include "platform/utf8.h"
#include "stable/stable_step.h"
#include "testing/id_pattern.h"
#include "testing/temp_dir.h"

namespace velomark::stable {
namespace {

using velomark::testing::MatchesIds;
using velomark::testing::ReadFile;
using velomark::testing::TempDir;
using velomark::testing::WriteFile;

// Collects what the step writes in a string, so a run of many cases does not print it among the
// test results.
class Quiet final : public StepObserver {
 public:
  void WriteOutput(const char* text) override { said += text; }
  std::string said;
};

// The text a single file gets from the command's own numbering, or nullopt when it fails.
std::optional<std::string> Numbered(const std::string& text, bool isAssembly) {
  // Declared before everything that uses the path, so the directory outlives the scan, the step
  // and the final read.
  TempDir dir;
  // The extension is the only thing that carries isAssembly to the scan: nothing else passed to
  // ScanFile below differs between C and assembly.
  const std::string path = dir.file(isAssembly ? "f.s" : "f.c");
  WriteFile(path, text);
  std::vector<ScannedFile> files;
  try {
    files.push_back(ScanFile({path, FileRole::kSource, std::nullopt, true}, "f"));
  } catch (ERROR_CODE) {
    // Any error code becomes nullopt, so a case can say that a text is refused but not with which
    // code.
    return std::nullopt;
  }
  Quiet quiet;
  StableSummary summary;
  // The step reports failure by its return value, the scan by throwing; both end as nullopt, so an
  // expected nullopt covers either stage.
  if (!RunStableStep(files, Reservations{}, false, quiet, summary)) return std::nullopt;
  return ReadFile(path);
}

struct TextCase {
  const char* name;
  bool isAssembly;
  // A std::string and not a char pointer, because NulByteInAnArgument has a zero byte inside its
  // text and needs the explicit length of 11 to keep the closing parenthesis.
  std::string text;
  // nullopt: a syntax error, nothing written. "@T" and "@L" stand for a new __TRACE or __LOG ID,
  // whichever the plan chose: these cases are about where an ID goes.
  std::optional<std::string> expected;
};

class TextCaseTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextCaseTest, NumbersOnlyWhatNeedsIt) {
  const std::optional<std::string> numbered = Numbered(GetParam().text, GetParam().isAssembly);
  // A fatal check: past it both optionals are set or both are empty, which is what lets the lines
  // below dereference the expected text after testing only the result.
  ASSERT_EQ(numbered.has_value(), GetParam().expected.has_value()) << numbered.value_or("(a syntax error)");
  if (numbered) {
    EXPECT_TRUE(MatchesIds(*numbered, *GetParam().expected)) << *numbered;
  }
}

// Where an argument is one literal, only its digits change: "( 0 )" keeps its blanks. Otherwise
// the whole argument goes, blanks included: "( ID_X )" becomes "(@T)". Duplicates are judged by
// value in text order: 0X7F, 0177 (64 + 56 + 7) and 127 are all 127, so the first stays and two
// move. A log argument ends at the first comma, even inside a call, so "f(x, 1), x" loses only
// "f(x". With no comma of its own, as in "__LOG(5);", the search would run into the next
// statement, and the text is refused.
const TextCase kTextCases[] = {
    {"ValidIdsStayAsWritten", false, "__TRACE( 0x41 ); __LOG(0X7f, a); __LOG(017, b);\n",
     "__TRACE( 0x41 ); __LOG(0X7f, a); __LOG(017, b);\n"},
    {"OnlyTheLiteralIsReplaced", false, "__TRACE( 0 )", "__TRACE( @T )"},
    {"LineEndInsideTheArgumentStays", false, "__LOG(\n  200, v)", "__LOG(\n  @L, v)"},
    {"CommentInsideTheArgumentStays", false, "__TRACE(/*id*/0)", "__TRACE(/*id*/@T)"},
    {"SecondHolderOfAnIdMoves", false, "__TRACE(0x41); __TRACE(0x41);", "__TRACE(0x41); __TRACE(@T);"},
    {"SameValueWrittenThreeWays", false, "__TRACE(0X7F) __TRACE(0177) __TRACE(127)",
     "__TRACE(0X7F) __TRACE(@T) __TRACE(@T)"},
    {"SuffixHoldsNoId", false, "__TRACE(64u)", "__TRACE(@T)"},
    {"BinaryHoldsNoId", false, "__TRACE(0b1000001)", "__TRACE(@T)"},
    {"NameHoldsNoId", false, "__TRACE( ID_X )", "__TRACE(@T)"},
    {"ExpressionHoldsNoId", false, "__TRACE(0x40+1)", "__TRACE(@T)"},
    {"EmptyArgument", false, "__TRACE() __LOG(, x)", "__TRACE(@T) __LOG(@L, x)"},
    {"OutOfRangeTraceId", false, "__TRACE(0x3F)", "__TRACE(@T)"},
    {"DefineLinesAreNoStatements", false, "#define __TRACE(id) emit(id)\n  # define L(x) __LOG(x, 1)\n__TRACE(5);\n",
     "#define __TRACE(id) emit(id)\n  # define L(x) __LOG(x, 1)\n__TRACE(@T);\n"},
    {"DefineContinuationLines", false, "#define T(x) \\\r\n  __TRACE(x) \\\n  __LOG(x, y)\n__LOG(x, y);\n",
     "#define T(x) \\\r\n  __TRACE(x) \\\n  __LOG(x, y)\n__LOG(@L, y);\n"},
    {"DefinedIsNotDefine", false, "#defined __TRACE(9)\n", "#defined __TRACE(@T)\n"},
    {"AssemblyMacroBodies", true, ".macro TR id\n\t__TRACE \\id\n.endm\n\t__TRACE 5\n",
     ".macro TR id\n\t__TRACE \\id\n.endm\n\t__TRACE @T\n"},
    // Directives in any case, as the assembler takes them, and only as a line's first word.
    {"AssemblyMacroInAnyCase", true, "  .Macro TR\n\t__TRACE 1\n\t.ENDMACRO\n\t__TRACE 2 ; .macro\n",
     "  .Macro TR\n\t__TRACE 1\n\t.ENDMACRO\n\t__TRACE @T ; .macro\n"},
    {"AssemblyNestedMacros", true, ".macro A\n.macro B\n.endm\n\t__LOG 1, r\n.endm __TRACE 1\n\t__TRACE 2\n",
     ".macro A\n.macro B\n.endm\n\t__LOG 1, r\n.endm __TRACE 1\n\t__TRACE @T\n"},
    {"AssemblyMacroLikeWords", true, ".macros\n\t__TRACE 1\nx .macro\n\t__TRACE 2\n.endm\n\t__LOG 300, r\n",
     ".macros\n\t__TRACE @T\nx .macro\n\t__TRACE @T\n.endm\n\t__LOG @L, r\n"},
    {"AssemblyMacroLeftOpen", true, "\t__TRACE 1\n.macro M\n\t__TRACE 2\n", "\t__TRACE @T\n.macro M\n\t__TRACE 2\n"},
    {"AssemblyKeepsValidIds", true, "\t__TRACE 0x41 ; c\n\t__LOG 7, x\n", "\t__TRACE 0x41 ; c\n\t__LOG 7, x\n"},
    {"AssemblyBlanksBeforeTheComma", true, "\t__LOG 300 , x\n", "\t__LOG @L , x\n"},
    {"NestedParenthesesInALogArgument", false, "__LOG(a[(1)], x)", "__LOG(@L, x)"},
    {"CommaInsideACallIsTheDelimiter", false, "__LOG(f(x, 1), x)", "__LOG(@L, 1), x)"},
    {"LogWithOneArgument", false, "__LOG(5);\nf(a, b);\n", std::nullopt},
    {"LogSkipClosesItsOwnParenthesis", false, "void g(void) { __LOG(1) }\nvoid f(int a, int b);\n", std::nullopt},
    {"DefineSkipIsNotLookedAt", false, "#define LOG_START() __LOG(1)\nvoid f(int a, int b);\n",
     "#define LOG_START() __LOG(1)\nvoid f(int a, int b);\n"},
    {"SwallowedStatement", false, "__LOG(1 __TRACE(2), b)", std::nullopt},
    {"NulByteInAnArgument", false, std::string("__TRACE(1\0)", 11), std::nullopt},
    {"StatementAtTheEndIsLeft", false, "x __TRACE(", "x __TRACE("},
    {"ArgumentCutOffAtTheEnd", false, "__TRACE(1", "__TRACE(@T"},
};

// The case name becomes part of the test name, so gtest needs it to be unique in the table and
// made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Texts, TextCaseTest, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseIdLiteralTest, RangesAndForms) {
  // Zero is a valid log ID, which is why kNoId is -1 and why callers must compare with kNoId
  // instead of testing for zero.
  EXPECT_EQ(ParseIdLiteral("0", SK_LOG), 0);
  // The same text is judged by kind: trace IDs begin at 64, so 0 is out of range here, as 0x3F
  // (63) is in the table above.
  EXPECT_EQ(ParseIdLiteral("0", SK_TRACE), kNoId);
  EXPECT_EQ(ParseIdLiteral("64", SK_TRACE), 0x40);
  // A hexadecimal prefix needs at least one digit after it; this must not be read as the 0 it
  // begins with.
  EXPECT_EQ(ParseIdLiteral("0x", SK_LOG), kNoId);
  // The leading 0 makes the literal octal, and 8 is no octal digit, so the text is refused rather
  // than read as 8 or cut to 0.
  EXPECT_EQ(ParseIdLiteral("08", SK_LOG), kNoId);
  // 128 is one past the highest log ID; 0X7f (127) is kept in the table above.
  EXPECT_EQ(ParseIdLiteral("0x80", SK_LOG), kNoId);
  // More than 64 bits can hold, so a parser that let the value wrap round could end up with a
  // number in range.
  EXPECT_EQ(ParseIdLiteral("99999999999999999999", SK_LOG), kNoId);
}

// What a compiler, or the preprocessor before the assembler, never sees as code holds no statement.
TEST(FindHeldStatementsTest, LiteralsInCAndCCommentsInAssemblyHoldNoStatement) {
  struct Case {
    const char* text;
    bool isAssembly;
    std::vector<std::string> found;  // the texts of the statements found
  };
  const std::vector<Case> cases = {
      {"puts(\"use __TRACE(0) to mark a point\"); __TRACE(1);", false, {"__TRACE(1)"}},
      {"char c = '('; __LOG(0, c);", false, {"__LOG(0, c)"}},
      {"s = \"a \\\" __TRACE(0) \\\\\"; __TRACE(2);", false, {"__TRACE(2)"}},
      {"s = \"open __LOG(0, x)\n__TRACE(3);", false, {"__TRACE(3)"}},  // a line end ends it
      {"s = \"go on \\\n__TRACE(0)\"; __TRACE(4);", false, {"__TRACE(4)"}},
      {"s = \"go on \\\r\n__TRACE(0)\"; __TRACE(5);", false, {"__TRACE(5)"}},
      {"c = '\\''; __TRACE(6); /* \" */ __TRACE(7);", false, {"__TRACE(6)", "__TRACE(7)"}},
      // A backslash at a line comment's end splices the next line into it, as the compiler reads it.
      {"// a comment \\\n__TRACE(0);\n__TRACE(8);", false, {"__TRACE(8)"}},
      {"// a comment \\\r\n__TRACE(0);\r\n__TRACE(9);", false, {"__TRACE(9)"}},
      {"// two \\\n lines \\\n__TRACE(0);\n__TRACE(10);", false, {"__TRACE(10)"}},
      {"// \\\\\n__TRACE(0);\n__TRACE(11);", false, {"__TRACE(11)"}},          // the second backslash splices
      {"// blanks \\ \t\n__TRACE(0);\n__TRACE(12);", false, {"__TRACE(12)"}},  // blanks between, as gcc reads it
      {"// no splice \\ x\n__TRACE(14);", false, {"__TRACE(14)"}},
      {"// ends\n\\\n__TRACE(13);", false, {"__TRACE(13)"}},  // a backslash in code
      {"\t/* __TRACE 1 */\n\t__TRACE 2\n", true, {"__TRACE 2"}},
      {"\t// __LOG 1, r0\n\t__LOG 2, r0\n", true, {"__LOG 2, r0"}},
      {"\t/*\n\t__TRACE 1\n*/\t__TRACE 3\n", true, {"__TRACE 3"}},
      {"\t.equ X, 8/2\n\t__TRACE 4 ; /* \n\t__TRACE 5\n", true, {"__TRACE 4 ; /* ", "__TRACE 5"}},
      // A "/" inside a keyword ends the match, and the next keyword is found whole.
      {"\t__LO/G 7, r1\n\t__TRACE 6\n", true, {"__TRACE 6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> found;
    // With no pool argument this picks the overload that defaults to one thread, so these cases
    // test the scanner itself and not the joining of parts.
    for (const HeldStatement& s : FindHeldStatements(c.text, c.isAssembly)) found.push_back(s.text);
    EXPECT_EQ(found, c.found);
  }
}

TEST(FindHeldStatementsTest, LinesAndTextsForTheMap) {
  const std::string text = "a\n  __TRACE(0x41 /* x */);\n__LOG(f(1), (2)) + 3;\n\r\n__LOG(7, a,\n b)\n";
  std::vector<HeldStatement> s = FindHeldStatements(text, false);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].line, 2u);
  EXPECT_EQ(s[0].text, "__TRACE(0x41 /* x */)");
  EXPECT_EQ(s[1].line, 3u);
  // The first ")" closes "f(1", so the end must be found by counting depth; the text stops at the
  // ")" that brings it back to zero and leaves out " + 3".
  EXPECT_EQ(s[1].text, "__LOG(f(1), (2))");
  EXPECT_EQ(s[2].line, 5u);
  // In C the closing parenthesis ends the text, not the line, so a line end stays inside it.
  EXPECT_EQ(s[2].text, "__LOG(7, a,\n b)");
  std::vector<HeldStatement> a = FindHeldStatements("\n\t__TRACE 5 ; x\r\n", true);
  ASSERT_EQ(a.size(), 1u);
  // The assembly text keeps the trailing comment but drops the CR of a CR LF line end, which would
  // otherwise get into the map.
  EXPECT_EQ(a[0].text, "__TRACE 5 ; x");
}

// A text longer than the map shows is cut before the character that would not fit whole; bytes
// that are no character are cut where the length says.
TEST(FindHeldStatementsTest, ALongTextIsCutBetweenCharacters) {
  // Characters of two, three and four bytes, then a byte that never occurs in UTF-8.
  for (const std::string character : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF"}) {
    // Pads 0 to 3 shift the characters through each position they can have at the cut, as the
    // longest takes four bytes.
    for (std::size_t pad = 0; pad < 4; ++pad) {
      // This prefix is 10 bytes long, the 10 in the length formula below; changing one means
      // changing the other.
      std::string text = "__LOG(1, \"" + std::string(pad, 'x');
      while (text.size() < 1200) text += character;
      text += "\");\n";
      const std::vector<HeldStatement> s = FindHeldStatements(text, false);
      ASSERT_EQ(s.size(), 1u);
      EXPECT_EQ(text.compare(0, s[0].text.size(), s[0].text), 0);
      // The characters start at byte 10 + pad, and the remainder is the part of one that would
      // stick out over the limit. With three bytes and pad 1, 989 % 3 is 2, so the text ends at
      // 998; with pad 0, 990 % 3 is 0 and all 1000 bytes are used.
      EXPECT_EQ(s[0].text.size(), character == "\xFF" ? kMaxText : kMaxText - (kMaxText - 10 - pad) % character.size())
          << character.size() << " " << pad;
      if (character != "\xFF") {
        EXPECT_TRUE(IsUtf8(s[0].text));
      }
    }
  }
}

// A big text split among threads gives what one scan gives, also where a part begins inside a
// comment or between a keyword and its "(".
TEST(FindHeldStatementsTest, AnyThreadCountFindsTheSame) {
  // Some lines only make sense together: one opens a comment that a later one closes, or leaves a
  // keyword waiting for its parenthesis. Picked at random, they leave the scanner in such a state
  // for thousands of lines.
  const std::vector<std::string> cLines = {"static int f(int a) { return a + 1; }",
                                           "__TRACE(0x41);",
                                           "/* a comment that goes on",
                                           "  over lines __TRACE(1) __LOG(2, z)",
                                           "and ends */ __LOG(3, x);",
                                           "__TRACE /* before",
                                           "its argument */ (5);",
                                           "// __LOG(4)",
                                           "#define X __TRACE(9)",
                                           "int __TRACE_n; __LOG (6, y)"};
  const std::vector<std::string> asmLines = {"\tmov r0, r1", "\t__TRACE 0x42", "; __LOG 1", "label: __LOG 3, r2",
                                             "\t.word __TRACE_1"};
  // Taking the engine's numbers with "%" rather than through a standard distribution gives the
  // same texts with every standard library, since only the engine's sequence is fixed by the
  // standard.
  std::mt19937 random(7);
  for (bool isAssembly : {false, true}) {
    const std::vector<std::string>& lines = isAssembly ? asmLines : cLines;
    // Grown to 33 MiB because a part has at least 4 MiB by default: eight parts need 32 MiB, so
    // the run with eight threads is not held to fewer by the text's size.
    std::string text;
    // Long runs of one line make it likely that parts begin in each state.
    while (text.size() < (33u << 20)) {
      const std::string& line = lines[random() % lines.size()];
      for (unsigned n = random() % 2000; n > 0; --n) text += line + "\n";
    }
    const std::vector<HeldStatement> one = FindHeldStatements(text, isAssembly, 1);
    // Guards the comparison itself: two empty results would be equal and prove nothing.
    ASSERT_GT(one.size(), 1000u);
    for (int threads : {2, 3, 8}) {
      const std::vector<HeldStatement> many = FindHeldStatements(text, isAssembly, threads);
      // Fatal, because the loop below indexes both vectors by the size of the first.
      ASSERT_EQ(many.size(), one.size()) << threads;
      for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(many[i].keyword, one[i].keyword);
        EXPECT_EQ(many[i].line, one[i].line);
        EXPECT_EQ(many[i].replaceBegin, one[i].replaceBegin);
        EXPECT_EQ(many[i].replaceEnd, one[i].replaceEnd);
        EXPECT_EQ(many[i].heldId, one[i].heldId);
        // Stops at the first statement that differs; one wrong line count at the start of a part
        // would otherwise be reported for thousands of statements after it.
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// The outcome of a scan: the statements, or the error it ends with.
struct Outcome {
  std::vector<HeldStatement> held;
  std::optional<ERROR_CODE> error;
  // Compares through HeldStatement's own defaulted operator, so a field added there is compared
  // here without further work.
  bool operator==(const Outcome&) const = default;
};

Outcome Scanned(const std::string& text, bool isAssembly, ThreadPool& pool, const SplitSizes& sizes) {
  try {
    return {FindHeldStatements(text, isAssembly, pool, sizes), std::nullopt};
  } catch (ERROR_CODE e) {
    // The list is empty on an error, so two failing scans are equal when their codes are, however
    // far each had come.
    return {{}, e};
  }
}

// Texts of pieces that open and close comments, break lines and make statements, so that with
// parts of a few bytes every state of the scanner meets part and window bounds, and comments and
// statements run across many parts.
std::string GeneratedText(std::mt19937& random, bool isAssembly) {
  // Many pieces matter for what they form with their neighbours: "/" and "*" open a comment, "\\"
  // before "\n" splices lines, and "_" next to a keyword makes a longer name.
  static const std::vector<std::string> cPieces = {"/*",
                                                   "*/",
                                                   "*",
                                                   "/",
                                                   "//",
                                                   "\n",
                                                   "\r\n",
                                                   "\r",
                                                   " ",
                                                   "\t",
                                                   "__TRACE",
                                                   "__LOG",
                                                   "_",
                                                   "(",
                                                   ")",
                                                   "0",
                                                   "0x41",
                                                   ", v",
                                                   ";",
                                                   "x",
                                                   "\"",
                                                   "'",
                                                   "\\\n",
                                                   "\\\r\n",
                                                   "\\\"",
                                                   "\\'",
                                                   "\\",
                                                   "#define T(x) ",
                                                   "__TRACE(0);",
                                                   "__LOG(0x12, v);",
                                                   "__TRACE /* c */ (65)"};
  static const std::vector<std::string> asmPieces = {";",
                                                     "\n",
                                                     "\r\n",
                                                     " ",
                                                     "\t",
                                                     "__TRACE",
                                                     "__LOG",
                                                     "_",
                                                     "0x42",
                                                     ", r1",
                                                     "x",
                                                     "\t__TRACE 5\n",
                                                     "\t__LOG 3, r2",
                                                     ".macro m\n",
                                                     ".endm\n",
                                                     "/*",
                                                     "*/",
                                                     "//",
                                                     "/",
                                                     "*",
                                                     "\""};
  const std::vector<std::string>& pieces = isAssembly ? asmPieces : cPieces;
  std::string text;
  // A text has 20 to 319 draws; about one draw in eight is repeated up to 40 times.
  for (unsigned n = 20 + random() % 300; n > 0; --n) {
    const std::string& piece = pieces[random() % pieces.size()];
    // Long runs of one piece make long comments and long lines.
    for (unsigned r = random() % 8 == 0 ? 1 + random() % 40 : 1; r > 0; --r) text += piece;
  }
  return text;
}

// Wherever the parts of a split begin, and however many there are, the split scan finds what the
// one-thread scan finds: comments, statements and line ends cross every bound of part and window.
TEST(FindHeldStatementsTest, SplitScanIsTheOneThreadScanWherePartsBegin) {
  std::mt19937 random(19);
  // The number of parts is set apart from the number of threads. Most splits run on the one-thread
  // pool, where a wrong join of parts fails the same way each time; the splits into five parts run
  // on four threads, so that parts also run side by side.
  ThreadPool serial(1), threaded(4);
  // A comment that runs through many whole parts, with a statement inside and one after it.
  std::vector<std::pair<std::string, bool>> texts = {
      {"/*\n" + std::string(3000, 'x') + "\n__TRACE(0);\n" + std::string(1000, '\n') + "*/\n__TRACE(0);\n", false},
      {"__TRACE\n" + std::string(500, '\n') + "(0);\n__TRACE /*\n" + std::string(500, '\n') + "*/ (0);\n", false}};
  for (int n = 0; n < 400; ++n) {
    // One generated text in three is assembly: n = 2, 5, 8 and so on.
    const bool isAssembly = n % 3 == 2;
    texts.emplace_back(GeneratedText(random, isAssembly), isAssembly);
  }
  for (const auto& [text, isAssembly] : texts) {
    // One thread and default sizes mean one part, which makes this the reference for the splits
    // below.
    const Outcome one = Scanned(text, isAssembly, serial, {});
    for (std::uint32_t window : {1u, 7u, 64u}) {
      for (std::uint32_t parts : {2u, 3u, 5u, 16u, 61u}) {
        // A minPart of 1 lifts the lower limit on size, so even a short text is split; a text of
        // 50 bytes can still have no more than 50 parts.
        const Outcome split = Scanned(text, isAssembly, parts == 5 ? threaded : serial, {window, 1, parts});
        // Compared from coarse to fine, so the failing line tells whether the error, the number of
        // statements or some field differs.
        ASSERT_EQ(split.error, one.error) << "window " << window << ", " << parts << " parts:\n" << text;
        ASSERT_EQ(split.held.size(), one.held.size()) << "window " << window << ", " << parts << " parts:\n" << text;
        ASSERT_TRUE(split == one) << "window " << window << ", " << parts << " parts:\n" << text;
      }
    }
  }
}

// The bodies, found line by line: from each outermost ".macro" line to the end of its ".endm" line.
std::vector<std::pair<std::uint32_t, std::uint32_t>> PlainMacroBodies(const std::string& text) {
  // The word must be given in lower case, since only the line is folded.
  auto startsWith = [](std::string_view line, std::string_view word) {
    if (line.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(line[i])) != word[i]) return false;
    // The word must end here, so ".macros" and ".endmx" do not count. For the same reason ".endm"
    // does not match ".endmacro", which is tested as a word of its own below.
    return line.size() == word.size() ||
           !(std::isalnum(static_cast<unsigned char>(line[word.size()])) || line[word.size()] == '_');
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bodies;
  int depth = 0;
  std::uint32_t bodyStart = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t lf = text.find('\n', start);
    // Always past the start, also for a last line without LF, so the loop comes to an end.
    const std::size_t next = lf == std::string::npos ? text.size() : lf + 1;
    std::string_view line(text.data() + start, next - start);
    while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
    if (startsWith(line, ".macro")) {
      // The untrimmed line start is taken, so blanks before the directive belong to the body.
      if (depth++ == 0) bodyStart = static_cast<std::uint32_t>(start);
    } else if (depth > 0 && (startsWith(line, ".endm") || startsWith(line, ".endmacro")) && --depth == 0) {
      // The range takes in the whole closing line, so a statement behind ".endm" on that line is
      // passed over too. An ".endm" at depth 0 never gets here and cannot push the depth below
      // zero.
      bodies.emplace_back(bodyStart, static_cast<std::uint32_t>(next));
    }
    start = next;
  }
  // A macro left open hides everything to the end of the text.
  if (depth > 0) bodies.emplace_back(bodyStart, static_cast<std::uint32_t>(text.size()));
  return bodies;
}

// Statements in macro bodies are passed over, as a line-by-line reading of the directives finds
// them: the statements of the same text with its directives made plain words, less those inside.
TEST(FindHeldStatementsTest, MacroBodiesAreTheOnesALineByLineReadingFinds) {
  // Pieces without a line end can run together, so ".Macro" may become ".Macrox" or stand behind
  // other text, where it is no directive.
  const std::vector<std::string> pieces = {".macro m\n",
                                           ".MACRO\n",
                                           ".Macro",
                                           ".endm\n",
                                           "  .endm",
                                           ".ENDMACRO\n",
                                           ".endmx\n",
                                           ".macros\n",
                                           ".m",
                                           ".e",
                                           ".",
                                           "\n",
                                           " ",
                                           "\t",
                                           "x",
                                           ";",
                                           "\t__TRACE 5\n",
                                           "\t__LOG 3, r2\n",
                                           "__TRACE 7"};
  std::mt19937 random(23);
  int checked = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    for (unsigned k = 5 + random() % 60; k > 0; --k) text += pieces[random() % pieces.size()];
    std::string plain = text;
    // Each dot is replaced by one other byte, so ".macro m" becomes "#macro m": no directive is
    // left, and the offsets in this copy are the same as in the text, which lets the two be
    // compared.
    for (std::size_t at = plain.find('.'); at != std::string::npos; at = plain.find('.', at + 1)) plain[at] = '#';
    std::vector<HeldStatement> all;
    try {
      all = FindHeldStatements(plain, true);
    } catch (ERROR_CODE) {
      // Without a full list of statements there is nothing to compare with, so a text that is
      // refused with its directives disabled is left out.
      continue;
    }
    const auto bodies = PlainMacroBodies(text);
    std::vector<std::uint32_t> expected, found;
    // Keeps the statements whose keyword lies outside the ranges; the end of a range is the first
    // byte that counts again.
    for (const HeldStatement& s : all)
      if (std::none_of(bodies.begin(), bodies.end(),
                       [&](auto b) { return s.keyword >= b.first && s.keyword < b.second; }))
        expected.push_back(s.keyword);
    // Not inside a try: the plain copy was accepted, so an error for the text itself ends the test
    // as a failure.
    for (const HeldStatement& s : FindHeldStatements(text, true)) found.push_back(s.keyword);
    ASSERT_EQ(found, expected) << text;
    // Counts texts that hold a statement at all, also when every one of them lies in a macro.
    checked += !all.empty();
  }
  // Keeps the test from passing with little checked, should most texts be refused or hold no
  // statement.
  EXPECT_GT(checked, 1000);
}

}  // namespace
}  // namespace velomark::stable
