// The keyword recogniser that both scanners share.
#include "numbering/scanner.h"

#include "numbering/byte_search.h"

namespace velomark {
namespace {

constexpr char kTrace[] = "__TRACE";
constexpr char kLog[] = "__LOG";
constexpr std::uint32_t kTraceLength = 7;
constexpr std::uint32_t kLogLength = 5;

// The length check comes first because a run of underscores can be longer than the keyword, and
// `position` would then index past its end.
bool KeywordByteIs(const char* keyword, std::uint32_t length, std::uint32_t position, unsigned char c) {
  return position < length && static_cast<unsigned char>(keyword[position]) == c;
}

}  // namespace

bool KeywordRecognizer::PassOverQuietText(const unsigned char* data, std::uint32_t& i, std::uint32_t size,
                                          unsigned char stop, unsigned char stop2, unsigned char stop3) {
  // Outside a match only underscore runs count, and a run matters only when the byte after it is
  // the keyword's byte at the run's position; everything else merely sets the alphanumeric flag.
  auto underscoresBefore = [&](std::uint32_t start, std::uint32_t end) {
    std::uint32_t s = end;
    while (s > start && data[s - 1] == '_') --s;
    if (s == end) return 0u;
    // A run that reaches `start` has its preceding byte outside this stretch, perhaps in an
    // earlier piece of text; previousNotAlnum stands in for it.
    bool counts = s > start ? !IsAsciiAlnum(data[s - 1]) : previousNotAlnum;
    // After a letter or digit the first underscore does not count, but the ones behind it do:
    // "a__T" gives 1, which matches neither keyword, and " __T" gives 2, where __TRACE has its T.
    return end - s - (counts ? 0u : 1u);
  };
  for (;;) {
    std::uint32_t start = i;
    std::uint32_t j = FindKeywordStop(data, i, size, stop, stop2, stop3);
    if (j == size) {
      if (size > start) {
        // A run cut off by the end of the text is kept as the match position, so a keyword split
        // between two calls is still found. With no bytes passed, both fields keep their values.
        matchPosition = underscoresBefore(start, size);
        previousNotAlnum = !IsAsciiAlnum(data[size - 1]);
      }
      i = size;
      return false;
    }
    i = j;
    if (data[j] == stop || data[j] == stop2 || data[j] == stop3) return true;
    std::uint32_t count = underscoresBefore(start, j);
    if (count > 0 &&
        (KeywordByteIs(kTrace, kTraceLength, count, data[j]) || KeywordByteIs(kLog, kLogLength, count, data[j]))) {
      // `i` stays on the letter: the caller hands it to Step, which picks the kind from this
      // position.
      matchPosition = count;
      previousNotAlnum = true;
      return true;
    }
    // The letter ends the run without a match.
    previousNotAlnum = false;
    i = j + 1;
  }
}

// previousNotAlnum must still describe the byte before `c`, so CScanner::Feed calls NoteByte only
// after Step. For " __LOG" the underscores bring the position to 2, L sets the kind and G reaches
// length 5.
void KeywordRecognizer::Step(unsigned char c) {
  if (c == '_') {
    if (matchPosition > 0 || previousNotAlnum) ++matchPosition;
    return;
  }
  if (matchPosition == 0) return;
  if (matchKind == 0) {
    if (KeywordByteIs(kTrace, kTraceLength, matchPosition, c)) {
      matchKind = SK_TRACE;
      ++matchPosition;
    } else if (KeywordByteIs(kLog, kLogLength, matchPosition, c)) {
      matchKind = SK_LOG;
      ++matchPosition;
    } else {
      matchPosition = 0;
    }
    return;
  }
  const bool trace = matchKind == SK_TRACE;
  const std::uint32_t length = trace ? kTraceLength : kLogLength;
  if (KeywordByteIs(trace ? kTrace : kLog, length, matchPosition, c)) {
    if (++matchPosition == length) {
      matchPosition = 0;
      // matchKind is kept, since the scanner reads it when the "(" arrives.
      keywordPending = true;
    }
  } else {
    matchPosition = 0;
    matchKind = 0;
  }
}

}  // namespace velomark
