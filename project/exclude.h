// --exclude: which files of the project the command leaves out altogether.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velomark::project {

// "*" and "?" match within one path component only.
bool GlobMatches(std::string_view pattern, std::string_view text);

class Exclusions {
 public:
  void Add(std::string pattern);
  // `relative` is '/'-separated, relative to the project directory (or absolute for a file
  // outside it). A pattern without "/" matches any component's name; one with "/" matches the
  // path from its start, and a matching folder excludes everything below it.
  bool Excludes(std::string_view relative) const;
  bool empty() const { return names_.empty() && paths_.empty(); }

 private:
  std::vector<std::string> names_;
  std::vector<std::string> paths_;
};

}  // namespace velomark::project
