// Finds __TRACE and __LOG statements in C text: keyword, blanks or block comments, then "(".
#include <cstring>

#include "numbering/byte_search.h"
#include "numbering/scanner.h"

namespace velomark {

void CScanner::Feed(const unsigned char* data, std::uint32_t size, std::uint32_t base, StatementList& statements) {
  KeywordRecognizer& k = keyword_;
  std::uint32_t i = 0;
  while (i < size) {
    switch (state_) {
      case kLineComment: {
        // Nothing inside a line comment matters but its end.
        i = FindEither(data, i, size, '\n', '\r');
        if (i < size) {
          state_ = kCode;
          ++i;
        }
        continue;
      }
      case kBlockComment: {
        // Only "*/" ends it; pass over everything up to each star.
        const void* star = std::memchr(data + i, '*', size - i);
        if (!star) {
          i = size;
          continue;
        }
        i = static_cast<std::uint32_t>(static_cast<const unsigned char*>(star) - data) + 1;
        while (i < size && data[i] == '*') ++i;
        if (i == size) {
          state_ = kBlockStar;
        } else if (data[i] == '/') {
          state_ = kCode;
          ++i;
        }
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

    if (k.matchPosition == 0 && !k.keywordPending && !k.PassOverQuietText(data, i, size, '/')) continue;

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
        if (keywordEnds_) keywordEnds_->push_back(keywordEnd_);
        k.Cancel();
      } else if (c != ' ' && c != '\t') {
        k.Cancel();
      }
    }
    const bool pending = k.keywordPending;
    k.Step(c);
    if (k.keywordPending && !pending) keywordEnd_ = base + i;
    k.NoteByte(c);
    ++i;
  }
}

}  // namespace velomark
