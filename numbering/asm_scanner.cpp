// Finds __TRACE and __LOG statements in assembly text: keyword, one or more blanks, then the argument.
#include "numbering/byte_search.h"
#include "numbering/scanner.h"

namespace velomark {
namespace {

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }

}  // namespace

void AsmScanner::Feed(const unsigned char* data, std::uint32_t size, std::uint32_t base, StatementList& statements) {
  KeywordRecognizer& k = keyword_;
  const unsigned char slash = cComments_ ? '/' : ';';
  for (std::uint32_t i = 0; i < size; ++i) {
    if (inComment_) {
      i = FindEither(data, i, size, '\n', '\r');
      if (i < size) inComment_ = false;
      continue;
    }
    if (block_ == kInBlock || block_ == kBlockStar) {
      // Only "*/" ends it.
      for (; i < size; ++i) {
        if (block_ == kBlockStar && data[i] == '/') {
          block_ = kNoBlock;
          break;
        }
        block_ = data[i] == '*' ? kBlockStar : kInBlock;
      }
      continue;
    }
    if (block_ == kAfterSlash) {
      block_ = kNoBlock;
      if (data[i] == '*') {
        block_ = kInBlock;
        continue;
      }
      if (data[i] == '/') {
        inComment_ = true;
        continue;
      }
      // The "/" was an ordinary byte; this one is looked at as any other.
    }
    if (k.matchPosition == 0 && !k.keywordPending && !k.PassOverQuietText(data, i, size, ';', slash, slash)) break;
    const unsigned char c = data[i];
    if (cComments_ && c == '/' && !k.keywordPending) {
      block_ = kAfterSlash;
      k.Cancel();
      k.matchPosition = 0;
      k.previousNotAlnum = true;
      continue;
    }
    if (c == ';') {
      inComment_ = true;
      k.Cancel();
      blankSeen_ = false;
      k.matchPosition = 0;
      k.previousNotAlnum = true;
      continue;
    }
    if (k.keywordPending) {
      if (IsBlank(c)) {
        blankSeen_ = true;
        k.previousNotAlnum = true;
        continue;
      }
      if (blankSeen_) {
        // The argument's first byte; it never begins a keyword itself.
        statements.push_back({static_cast<StatementKind>(k.matchKind), base + i});
        if (keywordEnds_) keywordEnds_->push_back(keywordEnd_);
        k.Cancel();
        blankSeen_ = false;
        k.NoteByte(c);
        continue;
      }
      // A keyword that runs straight into other text ("__TRACE_ON", "__TRACE(5)", a line end)
      // is no statement: writing an ID there would damage the name or the line.
      k.Cancel();
    }
    const bool pending = k.keywordPending;
    k.Step(c);
    if (k.keywordPending && !pending) keywordEnd_ = base + i;
    k.NoteByte(c);
  }
}

}  // namespace velomark
