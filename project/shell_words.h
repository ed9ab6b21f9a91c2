// Splitting a compile command into its words as a POSIX shell or the Windows C runtime would,
// without expanding anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velomark::project {

// Blanks separate words; single quotes, double quotes and backslashes quote as in sh.
// Nothing is expanded or run. None when a quote is left open.
std::optional<std::vector<std::string>> SplitShellWords(std::string_view text);

// As the C runtime splits a Windows command line: blanks separate words, double quotes quote, a
// backslash is itself except in a run before a double quote, where each pair stands for one and an
// odd one makes the quote a character. A quote left open ends with the text, as there. At most
// `most` words, the first ones.
std::vector<std::string> SplitWindowsWords(std::string_view text, std::size_t most = SIZE_MAX);

}  // namespace velomark::project
