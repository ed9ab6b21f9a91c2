// Compile commands split into words as sh would.
#include "project/shell_words.h"

#include <gtest/gtest.h>

namespace velomark::project {
namespace {

using Words = std::vector<std::string>;

// Runs each splitter over a table of commands paired with the words expected, and checks
// separately that the sh splitter refuses an open quote. Many commands are raw strings, so their
// backslashes reach the splitter as they are written here.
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
    // Ends the test before the empty optional would be dereferenced.
    ASSERT_TRUE(words) << c.command;
    EXPECT_EQ(*words, c.words) << c.command;
  }
}

TEST(SplitShellWords, OpenQuoteIsNoCommand) {
  // In the last command the backslash makes the second quote a character, so the first stays open.
  for (const char* command : {"cc 'a.c", "cc \"a.c", R"(cc "a.c\")"}) EXPECT_FALSE(SplitShellWords(command)) << command;
}

TEST(SplitWindowsWords, QuotesAndBackslashesAsTheCRuntime) {
  // In a\\"b c" the pair gives one backslash and the quote opens, which keeps the blank in the
  // word. Single quotes are plain characters here, so 'x y' falls into two words.
  const struct {
    const char* command;
    Words words;
  } cases[] = {
      {"", {}},
      {R"(C:\mingw\bin\gcc.exe -c C:\p\src\a.c -o CMakeFiles\a.dir\a.c.obj)",
       {R"(C:\mingw\bin\gcc.exe)", "-c", R"(C:\p\src\a.c)", "-o", R"(CMakeFiles\a.dir\a.c.obj)"}},
      {R"(cc -o "out dir\a.o" "C:\Program Files\x.c")", {"cc", "-o", R"(out dir\a.o)", R"(C:\Program Files\x.c)"}},
      {R"(cc "-DN=\"x y\"" a\\"b c" \\\"q)", {"cc", R"(-DN="x y")", R"(a\b c)", R"(\"q)"}},
      {R"(cc "a""b" "" 'x y')", {"cc", R"(a"b)", "", "'x", "y'"}},
      {R"(cc "C:\dir\\" -o a.o)", {"cc", R"(C:\dir\)", "-o", "a.o"}},
      {R"(cc "open quote)", {"cc", "open quote"}},
      {R"(cc C:\end\)", {"cc", R"(C:\end\)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitWindowsWords(c.command), c.words) << c.command;
}

}  // namespace
}  // namespace velomark::project
