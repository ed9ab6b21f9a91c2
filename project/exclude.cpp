// --exclude patterns.
#include "project/exclude.h"

#include <algorithm>

#include "platform/file.h"

namespace velomark::project {

bool GlobMatches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && text[t] != '/' && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '/' && text[t] == '/') {
      ++p, ++t;
    } else if (starP != std::string_view::npos && text[starT] != '/') {
      // Let the last "*" take one more byte, never a "/".
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void Exclusions::Add(std::string pattern) {
  // A system whose separator is '\\' takes '/' too: patterns are kept in '/' form.
  if (kPathSeparator == '\\') std::replace(pattern.begin(), pattern.end(), '\\', '/');
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  if (pattern.rfind("./", 0) == 0) pattern.erase(0, 2);
  (pattern.find('/') == std::string::npos ? names_ : paths_).push_back(std::move(pattern));
}

bool Exclusions::Excludes(std::string_view relative) const {
  if (names_.empty() && paths_.empty()) return false;
  for (std::size_t start = 0; start <= relative.size();) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view name = relative.substr(start, end - start);
    std::string_view prefix = relative.substr(0, end);
    for (const std::string& pattern : names_)
      if (GlobMatches(pattern, name)) return true;
    for (const std::string& pattern : paths_)
      if (GlobMatches(pattern, prefix)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace velomark::project
