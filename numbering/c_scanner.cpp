// Finds __TRACE and __LOG statements in C text: keyword, blanks or block comments, then "(".
#include <cstring>

#include "numbering/scanner.h"

namespace velomark {

namespace {

// Bytes that can change the scanner's state while no keyword is being matched.
struct StopTable {
  bool stop[256] = {};
  constexpr StopTable() {
    stop[static_cast<unsigned char>('/')] = true;
    stop[static_cast<unsigned char>('_')] = true;
  }
};
constexpr StopTable kCodeStops;

}  // namespace

void CScanner::Feed(const unsigned char* data, std::uint32_t size, std::uint32_t base, StatementList& statements) {
  KeywordRecognizer& k = keyword_;
  std::uint32_t i = 0;
  while (i < size) {
    switch (state_) {
      case kLineComment: {
        // Nothing inside a line comment matters but its end.
        while (i < size && data[i] != '\n' && data[i] != '\r') ++i;
        if (i < size) {
          state_ = kCode;
          ++i;
        }
        continue;
      }
      case kBlockComment: {
        const void* star = std::memchr(data + i, '*', size - i);
        if (!star) {
          i = size;
          continue;
        }
        i = static_cast<std::uint32_t>(static_cast<const unsigned char*>(star) - data) + 1;
        state_ = kBlockStar;
        continue;
      }
      case kBlockStar: {
        unsigned char c = data[i++];
        if (c == '/') state_ = kCode;
        else if (c != '*') state_ = kBlockComment;
        continue;
      }
      case kAfterSlash: {
        unsigned char c = data[i];
        if (c == '/') {
          state_ = kLineComment;
          k.Cancel();
          ++i;
          continue;
        }
        if (c == '*') {
          state_ = kBlockComment;
          ++i;
          continue;
        }
        // The "/" was an ordinary byte; this one is code.
        if (k.keywordPending) k.Cancel();
        state_ = kCode;
        break;
      }
      case kCode:
        break;
    }

    if (k.matchPosition == 0 && !k.keywordPending) {
      // Runs of bytes that cannot begin a keyword or a comment only decide the alphanumeric flag.
      std::uint32_t start = i;
      while (i < size && !kCodeStops.stop[data[i]]) ++i;
      if (i > start) k.NoteByte(data[i - 1]);
      if (i == size) continue;
    }

    unsigned char c = data[i];
    if (c == '/') {
      state_ = kAfterSlash;
      k.matchPosition = 0;
      if (!k.keywordPending) k.matchKind = 0;
      k.previousNotAlnum = true;
      ++i;
      continue;
    }
    if (k.keywordPending) {
      if (c == '(') {
        statements.push_back({static_cast<StatementKind>(k.matchKind), base + i + 1});
        k.Cancel();
      } else if (c != ' ' && c != '\t') {
        k.Cancel();
      }
    }
    k.Step(c);
    k.NoteByte(c);
    ++i;
  }
}

}  // namespace velomark
