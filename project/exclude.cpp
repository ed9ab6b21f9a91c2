// --exclude patterns.
#include "project/exclude.h"

#include <algorithm>
#include <type_traits>

#include "platform/file.h"

namespace velomark::project {
namespace {

using Char = PathText::value_type;
using TextView = std::basic_string_view<Char>;

// Walks the path one component at a time. For "src/gen/a.cpp" the names tried are "src", "gen" and
// "a.cpp", and the prefixes "src", "src/gen" and the whole path, so a pattern that matches a
// folder also excludes what lies below it.
bool ExcludesText(const std::vector<PathText>& names, const std::vector<PathText>& paths, TextView relative) {
  for (std::size_t start = 0; start <= relative.size();) {
    std::size_t end = relative.find(Char('/'), start);
    if (end == TextView::npos) end = relative.size();
    TextView name = relative.substr(start, end - start);
    TextView prefix = relative.substr(0, end);
    for (const PathText& pattern : names)
      if (GlobMatches(pattern, name)) return true;
    for (const PathText& pattern : paths)
      if (GlobMatches(pattern, prefix)) return true;
    start = end + 1;
  }
  return false;
}

// A location in the patterns' characters: its bytes on POSIX, UTF-16 on Windows.
template <class C>
std::basic_string_view<C> Spelt(std::string_view relative, std::basic_string<C>& buffer) {
  // The caller's own characters, with `buffer` untouched; in the other branch the view points into
  // `buffer`, which must outlive it.
  if constexpr (std::is_same_v<C, char>) {
    return relative;
  } else {
    buffer = PathFromUtf8(std::string(relative));
    return buffer;
  }
}

}  // namespace

// Matches without recursion by going back to the last "*" only. With "a*c" and "abcc" the star
// first takes nothing, then "b", then "bc", after which the final "c" ends both.
bool GlobMatches(TextView pattern, TextView text) {
  std::size_t p = 0, t = 0, starP = TextView::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && text[t] != '/' && (pattern[p] == '?' || SameNameCharacter(pattern[p], text[t]))) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '/' && text[t] == '/') {
      ++p, ++t;
    } else if (starP != TextView::npos && text[starT] != '/') {
      // Let the last "*" take one more character, never a "/".
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The pattern is brought to its kept form before a list is chosen: "build/" loses its "/" and so
// joins the names, while "src/gen/" stays a path.
void Exclusions::Add(std::string utf8) {
  PathText pattern = PathFromUtf8(utf8);
  // A system whose separator is '\\' takes '/' too: patterns are kept in '/' form.
  if (kPathSeparator == '\\') std::replace(pattern.begin(), pattern.end(), Char('\\'), Char('/'));
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  if (pattern.size() > 1 && pattern[0] == '.' && pattern[1] == '/') pattern.erase(0, 2);
  (pattern.find(Char('/')) == PathText::npos ? names_ : paths_).push_back(std::move(pattern));
}

bool Exclusions::Excludes(std::string_view relative) const {
  if (names_.empty() && paths_.empty()) return false;
  PathText buffer;
  return ExcludesText(names_, paths_, Spelt(relative, buffer));
}

}  // namespace velomark::project
