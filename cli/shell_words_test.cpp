// Compile commands split into words as sh would.
#include "cli/shell_words.h"

#include <gtest/gtest.h>

namespace velomark::cli {
namespace {

using Words = std::vector<std::string>;

// Inside double quotes a backslash goes only when it stands before a character it can quote there,
// so \$ gives $ while \n stays two characters. A backslash before a line break vanishes with it,
// and one that ends the text is kept.
TEST(SplitShellWords, QuotesAndEscapesAsInSh) {
  const struct {
    const char* command;
    Words words;
  } cases[] = {
      {"", {}},
      {"  cc\t-c  a.c \n", {"cc", "-c", "a.c"}},
      {"cc -o 'out dir/a.o' a.c", {"cc", "-o", "out dir/a.o", "a.c"}},
      {R"(cc "-DNAME=\"x y\"" -o "a\$b.o")", {"cc", R"(-DNAME="x y")", "-o", "a$b.o"}},
      {R"(cc "a\nb" 'c\d')", {"cc", R"(a\nb)", R"(c\d)"}},
      {R"(cc a\ b.c \"q)", {"cc", "a b.c", "\"q"}},
      {"cc '' \"\" x", {"cc", "", "", "x"}},
      {"cc \\\n -c a'b'\"c\"", {"cc", "-c", "abc"}},
      {"cc $(HOME) `id` ~ *.c", {"cc", "$(HOME)", "`id`", "~", "*.c"}},
      {"cc a\\", {"cc", "a\\"}},
  };
  for (const auto& c : cases) {
    auto words = SplitShellWords(c.command);
    ASSERT_TRUE(words) << c.command;
    EXPECT_EQ(*words, c.words) << c.command;
  }
}

// In the last command the backslash quotes the second double quote, so the first is still open.
TEST(SplitShellWords, OpenQuoteIsNoCommand) {
  for (const char* command : {"cc 'a.c", "cc \"a.c", R"(cc "a.c\")"}) EXPECT_FALSE(SplitShellWords(command)) << command;
}

}  // namespace
}  // namespace velomark::cli
