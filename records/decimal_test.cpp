// The state's own number parser against from_chars, whose reading it must be: at every length
// around the eight-digit steps and the types' limits, with a sign, a stop or nothing after.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "records/decimal.h"

namespace velomark::records {
namespace {

template <class T>
void ReadsAsFromChars(const std::string& text) {
  T ours{}, theirs{};
  const char* at = text.data();
  const bool read = Decimal(at, text.data() + text.size(), ours);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), theirs);
  EXPECT_EQ(read, error == std::errc()) << text;
  if (read) {
    EXPECT_EQ(ours, theirs) << text;
    EXPECT_EQ(at, end) << text;
  } else if (error == std::errc::result_out_of_range) {
    EXPECT_EQ(at, end) << text;  // past the digits, as a caller tells a number cut short by that
  }
}

TEST(Decimal, ReadsAsFromChars) {
  std::vector<std::string> texts = {"",
                                    "-",
                                    "--1",
                                    "+1",
                                    " 1",
                                    "x",
                                    "-x",
                                    "0",
                                    "-0",
                                    "007",
                                    "18446744073709551615",
                                    "18446744073709551616",
                                    "99999999999999999999",
                                    "9223372036854775807",
                                    "9223372036854775808",
                                    "-9223372036854775808",
                                    "-9223372036854775809",
                                    "4294967295",
                                    "4294967296",
                                    "2147483647",
                                    "-2147483648",
                                    "-2147483649",
                                    "100000000000000000000000"};
  for (std::size_t length = 1; length <= 22; ++length) {
    std::string digits;
    for (std::size_t i = 0; i < length; ++i) digits += static_cast<char>('0' + (i * 7 + length) % 10);
    for (const char* after : {"", " ", ":", "/", "9x", "\xb0"})
      for (const std::string sign : {"", "-"}) {
        texts.push_back(sign + digits + after);
        // A stop inside what would be a block of eight.
        texts.push_back(sign + digits.substr(0, length / 2) + "/" + digits.substr(length / 2) + after);
      }
  }
  for (const std::string& text : texts) {
    ReadsAsFromChars<std::uint64_t>(text);
    ReadsAsFromChars<std::int64_t>(text);
    ReadsAsFromChars<std::uint32_t>(text);
    ReadsAsFromChars<int>(text);
  }
}

}  // namespace
}  // namespace velomark::records
