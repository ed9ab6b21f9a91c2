// --exclude: which files of the project the command leaves out altogether.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/native_path.h"

namespace velomark::project {

// "*" and "?" match within one path component only; a character matches another where the file
// system takes them for one (on Windows, either case).
bool GlobMatches(std::basic_string_view<PathText::value_type> pattern,
                 std::basic_string_view<PathText::value_type> text);

class Exclusions {
 public:
  // `pattern` is UTF-8 on Windows, bytes elsewhere, as the command's arguments are.
  void Add(std::string pattern);
  // `relative` is '/'-separated, relative to the project directory (or absolute for a file
  // outside it), in the map's spelling. A pattern without "/" matches any component's name; one
  // with "/" matches the path from its start, and a matching folder excludes everything below it.
  bool Excludes(std::string_view relative) const;
  bool empty() const { return names_.empty() && paths_.empty(); }

 private:
  std::vector<PathText> names_;
  std::vector<PathText> paths_;
};

}  // namespace velomark::project
