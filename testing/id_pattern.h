// Expected texts for numberings whose new IDs the command chooses: "@T" stands for a new __TRACE
// ID and "@L" for a new __LOG ID, as the command writes them, each different from the others of
// its kind that the pattern matches.
#pragma once

#include <string>

namespace velomark::testing {

// The whole of `text` matches `pattern`.
bool MatchesIds(const std::string& text, const std::string& pattern);
// Some part of `text` matches `pattern`.
bool ContainsIds(const std::string& text, const std::string& pattern);

}  // namespace velomark::testing
