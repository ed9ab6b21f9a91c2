// The name matcher against the C library's "%d", and the bounds of the byte views.
#include "objects/object_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "base/error_code.h"

namespace velomark::objects {
namespace {

// Checks the name scanner, the sorting of names into trace and log numbers, the bounds of byte
// views and the checked 32-bit arithmetic, all on data in memory. The scanner is held first to a
// table of chosen names, whose value counts only where a match is expected, then to sscanf on
// pseudo-random ones. Reads out of bounds and results that overflow throw an ERROR_CODE, so the
// later tests run such calls through one helper that turns the throw into a number to compare.
struct ScanCase {
  const char* text;
  bool matches;
  std::int32_t value;
};

TEST(ScanNumberAfterTest, Cases) {
  // The literal with \xA0 is split because a hex escape takes in every hex digit that follows:
  // "\xA01" would be a single escape.
  const ScanCase cases[] = {
      {"__TRACE_65", true, 65},
      {"__TRACE_65abc", true, 65},
      {"__TRACE_ 65", true, 65},
      {"__TRACE_\t\n\v\f\r 7", true, 7},
      {"__TRACE_+65", true, 65},
      {"__TRACE_-3", true, -3},
      {"__TRACE_0x41", true, 0},
      {"__TRACE_007", true, 7},
      {"__TRACE_", false, 0},
      {"__TRACE_ ", false, 0},
      {"__TRACE_+", false, 0},
      {"__TRACE_- 1", false, 0},
      {"__TRACE_+-1", false, 0},
      {"__TRACE_x1", false, 0},
      {"__trace_65", false, 0},
      {"x__TRACE_65", false, 0},
      {"__TRACE65", false, 0},
      {"__TRAC", false, 0},
      {"__TRACE_\xA0"
       "1",
       false, 0},
      {"__TRACE_2147483647", true, 2147483647},
      {"__TRACE_-2147483648", true, INT32_MIN},
      // Beyond 32 bits the value wraps: 4294967361 is 2^32 + 65.
      {"__TRACE_4294967361", true, 65},
      {"__TRACE_99999999999999999999", true, static_cast<std::int32_t>(1661992959u)},
  };
  for (const ScanCase& c : cases) {
    std::int32_t value = 0;
    EXPECT_EQ(ScanNumberAfter(c.text, "__TRACE_", &value), c.matches) << c.text;
    if (c.matches) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// Agrees with sscanf on every short tail made of the characters that matter.
TEST(ScanNumberAfterTest, AgreesWithTheCLibrary) {
  const char alphabet[] = " \t\n+-0123456789xa_";
  std::mt19937 random(12345);
  for (int round = 0; round < 20000; ++round) {
    // Even rounds leave out the last underscore, so they match only when the random tail supplies
    // it, as in "_5".
    std::string text = round % 2 ? "__LOG_" : "__LOG";
    // At most six characters follow, so no number overflows an int, for which sscanf promises no
    // result; wrapping is left to the table above.
    const int length = static_cast<int>(random() % 7);
    for (int i = 0; i < length; ++i) text += alphabet[random() % (sizeof alphabet - 1)];
    int expected = 0;
    const bool cMatches = std::sscanf(text.c_str(), "__LOG_%d", &expected) == 1;
    std::int32_t value = 0;
    ASSERT_EQ(ScanNumberAfter(text, "__LOG_", &value), cMatches) << '"' << text << '"';
    if (cMatches) {
      ASSERT_EQ(value, expected) << '"' << text << '"';
    }
  }
}

TEST(IdNumbersTest, TraceIsTriedFirstThenLog) {
  IdNumbers ids;
  // "__LOG_TRACE_1" has the log prefix but no digit after it, so it lands in neither list, like
  // "__TRACE_x".
  for (const char* name : {"__TRACE_65", "__LOG_3", "__TRACE_x", "__LOG_TRACE_1", "__TRACE_66", "main"}) ids.Add(name);
  EXPECT_EQ(ids.trace(), (std::vector<std::int32_t>{65, 66}));
  EXPECT_EQ(ids.log(), (std::vector<std::int32_t>{3}));
}

// Gives -1 when nothing is thrown; an exception of another type passes through and fails the test.
template <typename F>
int ErrorOf(F f) {
  try {
    f();
  } catch (ERROR_CODE e) {
    return e;
  }
  return -1;
}

TEST(ByteViewTest, EveryAccessIsBounded) {
  const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 'a', 'b', 0, 'c'};
  const ByteView view(bytes, sizeof bytes);
  EXPECT_EQ(view.U32(0), 0x04030201u);
  // Reads 0x04 and 'a' (0x61) at an odd offset, so no alignment is required.
  EXPECT_EQ(view.U16(3), 0x6104);
  EXPECT_EQ(view.U8(7), 'c');
  EXPECT_EQ(view.CString(4), "ab");
  EXPECT_EQ(view.CString(6), "");
  EXPECT_EQ(view.FixedString(4, 2), "ab");
  EXPECT_EQ(view.FixedString(4, 4), "ab");
  EXPECT_EQ(view.Sub(4, 4).U8(3), 'c');
  EXPECT_EQ(view.Sub(8, 0).size(), 0u);
  // Added to a length this wraps: huge + 4 is 3, which a check on the plain sum would let through.
  const std::size_t huge = static_cast<std::size_t>(-1);
  for (auto f : std::initializer_list<std::function<void()>>{
           [&] { view.U8(8); }, [&] { view.U16(7); }, [&] { view.U32(5); }, [&] { view.U32(huge); },
           [&] { view.Sub(4, 5); }, [&] { view.Sub(huge, 2); }, [&] { view.Sub(1, huge); },
           [&] { view.CString(7); },  // no NUL before the end
           [&] { view.CString(8); }, [&] { view.FixedString(6, 3); }, [&] { view.Sub(4, 4).U32(1); },
           [&] { ByteView().CString(0); }}) {
    EXPECT_EQ(ErrorOf(f), ERR_OBJECT_READ);
  }
}

TEST(CheckedArithmeticTest, ResultsPast32BitsFail) {
  EXPECT_EQ(CheckedAdd(0xFFFFFFF0u, 0xFu), 0xFFFFFFFFu);
  // The product is 4294967292; one more in the first factor gives 4294967310, past 2^32 by 14.
  EXPECT_EQ(CheckedMul(0x0E38E38Eu, 18u), 0xFFFFFFFCu);
  EXPECT_EQ(ErrorOf([] { CheckedAdd(0xFFFFFFF0u, 0x10u); }), ERR_OBJECT_READ);
  EXPECT_EQ(ErrorOf([] { CheckedMul(0x0E38E38Fu, 18u); }), ERR_OBJECT_READ);
}

}  // namespace
}  // namespace velomark::objects
