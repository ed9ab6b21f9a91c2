// Finds __TRACE and __LOG statements in C text: keyword, blanks or block comments, then "(".
#include <cstring>

#include "numbering/byte_search.h"
#include "numbering/scanner.h"

namespace velomark {

// Up to the literal's closing quote, or the line end that ends it when it has none.
void CScanner::Literal(const unsigned char* data, std::uint32_t& i, std::uint32_t size) {
  // The escape state outlives the call, so a backslash at the end of one block still protects the
  // first byte of the next.
  const unsigned char quote = state_ == kString ? '"' : '\'';
  while (i < size) {
    const unsigned char c = data[i++];
    // An LF after a backslash and CR belongs to the same line end and is skipped with it. Any
    // other byte is judged below as usual, so a quote there still closes the literal.
    if (escape_ == kEscapedCr) {
      escape_ = kNoEscape;
      if (c == '\n') continue;
    } else if (escape_ == kEscaped) {
      escape_ = c == '\r' ? kEscapedCr : kNoEscape;
      continue;
    }
    if (c == '\\') {
      escape_ = kEscaped;
    } else if (c == quote || c == '\n' || c == '\r') {
      state_ = kCode;
      return;
    }
  }
}

namespace {

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }

std::uint32_t PastBlanks(const unsigned char* data, std::uint32_t i, std::uint32_t size) {
  while (i < size && IsBlank(data[i])) ++i;
  return i;
}

// Whether data[from, end) ends in a backslash and blanks.
bool BackslashBefore(const unsigned char* data, std::uint32_t from, std::uint32_t end) {
  while (end > from && IsBlank(data[end - 1])) --end;
  return end > from && data[end - 1] == '\\';
}

}  // namespace

// Past a spliced CR at data[i] and the LF after it; one in the next piece of text is noted.
void CScanner::SpliceCr(const unsigned char* data, std::uint32_t& i, std::uint32_t size) {
  ++i;
  if (i == size)
    escape_ = kEscapedCr;
  else if (data[i] == '\n')
    ++i;
}

void CScanner::Feed(const unsigned char* data, std::uint32_t size, std::uint32_t base, StatementList& statements) {
  KeywordRecognizer& k = keyword_;
  const unsigned char quote = literals_ ? '"' : '/', apostrophe = literals_ ? '\'' : '/';
  std::uint32_t i = 0;
  while (i < size) {
    switch (state_) {
      case kString:
      case kCharacter: Literal(data, i, size); continue;
      case kLineComment: {
        // Nothing inside a line comment matters but its end. As a compiler reads it, a backslash
        // before the line end (blanks between, CR LF too) splices the next line on: it goes on.
        if (literals_ && escape_ != kNoEscape) {
          const Escape was = escape_;
          if (was == kEscaped) i = PastBlanks(data, i, size);
          if (i == size) continue;
          escape_ = kNoEscape;
          if (was == kEscaped && data[i] == '\r') {
            SpliceCr(data, i, size);
            continue;
          }
          if (data[i] == '\n') {
            ++i;
            continue;
          }
        }
        const std::uint32_t from = i;
        i = FindEither(data, i, size, '\n', '\r');
        const bool spliced = literals_ && BackslashBefore(data, from, i);
        if (i == size) {
          if (spliced) escape_ = kEscaped;
        } else if (!spliced) {
          state_ = kCode;
          ++i;
        } else if (data[i] == '\r') {
          SpliceCr(data, i, size);
        } else {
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
        if (c == '/')
          state_ = kCode;
        else if (c != '*')
          state_ = kBlockComment;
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
      case kCode: break;
    }

    if (k.matchPosition == 0 && !k.keywordPending && !k.PassOverQuietText(data, i, size, '/', quote, apostrophe))
      continue;

    unsigned char c = data[i];
    if (literals_ && (c == '"' || c == '\'')) {
      state_ = c == '"' ? kString : kCharacter;
      k.Cancel();
      k.matchPosition = 0;
      k.previousNotAlnum = true;
      ++i;
      continue;
    }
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
