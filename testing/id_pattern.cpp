// Matches texts with chosen IDs against patterns, as tests of the command's own numbering need.
#include "testing/id_pattern.h"

#include <cctype>
#include <optional>
#include <set>

namespace velomark::testing {
namespace {

// The ID literal at `at` in the form the command writes ("0" or "0x..."), and its end.
std::optional<std::pair<unsigned, std::size_t>> IdAt(const std::string& text, std::size_t at) {
  if (text.compare(at, 2, "0x") != 0) {
    if (at < text.size() && text[at] == '0') return std::pair{0u, at + 1};
    return std::nullopt;
  }
  std::size_t end = at + 2;
  unsigned value = 0;
  while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])) && value < 0x100) {
    const char c = text[end++];
    value = value * 16 +
            static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  if (end == at + 2 || text[at + 2] == '0') return std::nullopt;
  return std::pair{value, end};
}

// The end of a match of the whole `pattern` at `at` in `text`.
std::optional<std::size_t> MatchAt(const std::string& text, std::size_t at, const std::string& pattern) {
  std::set<unsigned> given[2];
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    if (pattern[p] == '@' && p + 1 < pattern.size() && (pattern[p + 1] == 'T' || pattern[p + 1] == 'L')) {
      const bool trace = pattern[++p] == 'T';
      std::optional<std::pair<unsigned, std::size_t>> id = IdAt(text, at);
      if (!id || id->first > 0x7F || (trace && id->first < 0x40) || !given[trace].insert(id->first).second)
        return std::nullopt;
      at = id->second;
    } else if (at >= text.size() || text[at++] != pattern[p]) {
      return std::nullopt;
    }
  }
  return at;
}

}  // namespace

bool MatchesIds(const std::string& text, const std::string& pattern) {
  std::optional<std::size_t> end = MatchAt(text, 0, pattern);
  return end && *end == text.size();
}

bool ContainsIds(const std::string& text, const std::string& pattern) {
  for (std::size_t at = 0; at <= text.size(); ++at)
    if (MatchAt(text, at, pattern)) return true;
  return false;
}

}  // namespace velomark::testing
