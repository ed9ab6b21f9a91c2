// The keyword recogniser that both scanners share.
#include "numbering/scanner.h"

namespace velomark {
namespace {

constexpr char kTrace[] = "__TRACE";
constexpr char kLog[] = "__LOG";
constexpr std::uint32_t kTraceLength = 7;
constexpr std::uint32_t kLogLength = 5;

bool KeywordByteIs(const char* keyword, std::uint32_t length, std::uint32_t position, unsigned char c) {
  return position < length && static_cast<unsigned char>(keyword[position]) == c;
}

}  // namespace

bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void KeywordRecognizer::NoteByte(unsigned char c) { previousNotAlnum = !IsAsciiAlnum(c); }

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
      keywordPending = true;
    }
  } else {
    matchPosition = 0;
    matchKind = 0;
  }
}

}  // namespace velomark
