// Splitting a compile command into its words as a POSIX shell would, without expanding anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velomark::cli {

// Blanks separate words; single quotes, double quotes and backslashes quote as in sh.
// Nothing is expanded or run. None when a quote is left open.
std::optional<std::vector<std::string>> SplitShellWords(std::string_view text);

}  // namespace velomark::cli
