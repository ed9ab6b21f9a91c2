// The scanning rules for C and assembly sources, one byte at a time and with no fast path: what the
// scanners must find however their input is split into blocks.
//
// The rule in words. A keyword is "__TRACE" or "__LOG", case-sensitive, and begins at an underscore
// that follows a byte that is not an ASCII letter or digit (or the start of the text). Underscores
// are counted, never compared: each one moves the match on by a position, and the first other byte
// must be the keyword's byte at the position reached. So "___RACE(1)" and "___OG(1)" are
// statements, "___TRACE(1)" is not, and "a___TRACE(1)" is, as the underscore after the letter does
// not count. The IDE's own files depend on this; keep it.
//
// C: after the keyword come spaces, tabs and block comments, then "("; the ID begins at the byte
// after it. "//" to the line end and "/*" to "*/" are comments; a "/" that opens none, a line end or
// any other byte cancels the keyword. Assembly: after the keyword come one or more spaces or tabs,
// and the ID begins at the next byte that is not ";"; ";" to the line end is a comment, and a
// keyword that runs straight into other text is no statement. Neither knows string literals.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "numbering/statement.h"

namespace velomark::testing {

class ReferenceScanner {
 public:
  explicit ReferenceScanner(bool isAssembly) : assembly_(isAssembly) {}

  void Byte(unsigned char c, std::uint32_t position) { assembly_ ? AsmByte(c, position) : CByte(c, position); }
  const std::vector<StatementRef>& statements() const { return statements_; }

 private:
  // Assembly has only code and a comment to the line end.
  enum class State { kCode, kAfterSlash, kLineComment, kBlockComment, kBlockStar };
  static constexpr int kKindUnknown = 0;

  static bool IsAlnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  }
  static bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }
  static bool IsLineEnd(unsigned char c) { return c == '\n' || c == '\r'; }
  static bool KeywordHas(std::string_view keyword, std::uint32_t position, unsigned char c) {
    return position < keyword.size() && static_cast<unsigned char>(keyword[position]) == c;
  }

  void CByte(unsigned char c, std::uint32_t position) {
    switch (state_) {
      case State::kLineComment:
        if (IsLineEnd(c)) state_ = State::kCode;
        return;
      case State::kBlockComment:
        if (c == '*') state_ = State::kBlockStar;
        return;
      case State::kBlockStar:
        state_ = c == '/' ? State::kCode : c == '*' ? State::kBlockStar : State::kBlockComment;
        return;
      case State::kAfterSlash:
        if (c == '/') {
          state_ = State::kLineComment;
          CancelKeyword();
          return;
        }
        if (c == '*') {
          state_ = State::kBlockComment;  // a pending keyword stays pending
          return;
        }
        CancelKeyword();  // the "/" was an ordinary byte
        state_ = State::kCode;
        break;
      case State::kCode: break;
    }
    if (c == '/') {
      state_ = State::kAfterSlash;
      matchPosition_ = 0;
      if (!keywordPending_) matchKind_ = kKindUnknown;
      previousNotAlnum_ = true;
      return;
    }
    if (keywordPending_) {
      if (c == '(')
        Record(position + 1);
      else if (!IsBlank(c))
        CancelKeyword();
    }
    KeywordStep(c);
    previousNotAlnum_ = !IsAlnum(c);
  }

  void AsmByte(unsigned char c, std::uint32_t position) {
    if (state_ == State::kLineComment) {
      if (IsLineEnd(c)) state_ = State::kCode;
      return;
    }
    if (c == ';') {
      state_ = State::kLineComment;
      CancelKeyword();
      matchPosition_ = 0;
      previousNotAlnum_ = true;
      return;
    }
    if (keywordPending_) {
      if (IsBlank(c)) {
        blankSeen_ = true;
        previousNotAlnum_ = true;
        return;
      }
      if (blankSeen_) {
        Record(position);  // the argument's first byte begins no keyword
        previousNotAlnum_ = !IsAlnum(c);
        return;
      }
      CancelKeyword();
    }
    KeywordStep(c);
    previousNotAlnum_ = !IsAlnum(c);
  }

  void KeywordStep(unsigned char c) {
    static constexpr std::string_view kTrace = "__TRACE", kLog = "__LOG";
    if (c == '_') {
      if (matchPosition_ > 0 || previousNotAlnum_) ++matchPosition_;
      return;
    }
    if (matchPosition_ == 0) return;
    if (matchKind_ == kKindUnknown) {
      if (KeywordHas(kTrace, matchPosition_, c))
        matchKind_ = SK_TRACE;
      else if (KeywordHas(kLog, matchPosition_, c))
        matchKind_ = SK_LOG;
      matchPosition_ = matchKind_ == kKindUnknown ? 0 : matchPosition_ + 1;
      return;
    }
    const std::string_view keyword = matchKind_ == SK_TRACE ? kTrace : kLog;
    if (!KeywordHas(keyword, matchPosition_, c)) {
      matchPosition_ = 0;
      matchKind_ = kKindUnknown;
    } else if (++matchPosition_ == keyword.size()) {
      matchPosition_ = 0;
      keywordPending_ = true;
    }
  }

  void Record(std::uint32_t offset) {
    statements_.push_back({static_cast<StatementKind>(matchKind_), offset});
    CancelKeyword();
  }
  void CancelKeyword() {
    keywordPending_ = false;
    blankSeen_ = false;
    matchKind_ = kKindUnknown;
  }

  bool assembly_;
  State state_ = State::kCode;
  std::uint32_t matchPosition_ = 0;  // 0: no match in progress
  int matchKind_ = kKindUnknown;
  bool keywordPending_ = false;
  bool blankSeen_ = false;  // assembly: a blank has followed the pending keyword
  bool previousNotAlnum_ = true;
  std::vector<StatementRef> statements_;
};

inline std::vector<StatementRef> ReferenceScan(std::string_view text, bool isAssembly) {
  ReferenceScanner scanner(isAssembly);
  for (std::uint32_t p = 0; p < text.size(); ++p) scanner.Byte(static_cast<unsigned char>(text[p]), p);
  return scanner.statements();
}

}  // namespace velomark::testing
