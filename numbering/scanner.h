// The statement scanners for C and assembly sources, and the keyword recogniser they share.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error_code.h"
#include "numbering/statement.h"
#include "platform/file.h"

namespace velomark {

inline constexpr std::uint32_t kBlockSize = 4096;
// Offsets are 32-bit: a source must be shorter than this.
inline constexpr std::uint64_t kMaxSourceSize = std::uint64_t{1} << 32;

inline bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Recognises __TRACE and __LOG one byte at a time.
struct KeywordRecognizer {
  std::uint32_t matchPosition = 0;
  std::int32_t matchKind = 0;  // 0 while the kind is not yet known
  bool keywordPending = false;
  bool previousNotAlnum = true;

  void Step(unsigned char c);
  void Cancel() {
    keywordPending = false;
    matchKind = 0;
  }
  void NoteByte(unsigned char c) { previousNotAlnum = !IsAsciiAlnum(c); }
  // With no match in progress and no keyword pending: passes over data[i, size) up to the next
  // stop byte or the next byte that carries a keyword match on, with exactly the effect that
  // stepping through each byte would have. False when it reached the end of the data.
  bool PassOverQuietText(const unsigned char* data, std::uint32_t& i, std::uint32_t size, unsigned char stop,
                         unsigned char stop2, unsigned char stop3);
  bool PassOverQuietText(const unsigned char* data, std::uint32_t& i, std::uint32_t size, unsigned char stop) {
    return PassOverQuietText(data, i, size, stop, stop, stop);
  }
  bool operator==(const KeywordRecognizer&) const = default;
};

// The same scanners over bytes in memory, for tests and fuzzing; `base` is the offset of data[0].
// With `literals`, as the command's own numbering scans, string and character literals are passed
// over as a compiler sees them: backslash escapes, and a line end that ends one left open; and a
// line comment goes on past a line end that a backslash splices.
class CScanner {
 public:
  explicit CScanner(bool literals = false) : literals_(literals) {}
  void Feed(const unsigned char* data, std::uint32_t size, std::uint32_t base, StatementList& statements);

  // Also notes, for each statement recorded, the offset of its keyword's last byte.
  void RecordKeywordEnds(std::vector<std::uint32_t>* ends) { keywordEnds_ = ends; }

  // Whether the two would find the same in any text that follows.
  bool SameState(const CScanner& other) const {
    return state_ == other.state_ && escape_ == other.escape_ && keyword_ == other.keyword_ &&
           (!keyword_.keywordPending || keywordEnd_ == other.keywordEnd_);
  }

 private:
  enum State { kCode, kAfterSlash, kLineComment, kBlockComment, kBlockStar, kString, kCharacter };
  // Inside a literal or a line comment: after a backslash, or after a backslash and a CR (whose
  // LF it also takes).
  enum Escape : unsigned char { kNoEscape, kEscaped, kEscapedCr };
  void Literal(const unsigned char* data, std::uint32_t& i, std::uint32_t size);
  void SpliceCr(const unsigned char* data, std::uint32_t& i, std::uint32_t size);
  bool literals_;
  State state_ = kCode;
  Escape escape_ = kNoEscape;
  KeywordRecognizer keyword_;
  std::vector<std::uint32_t>* keywordEnds_ = nullptr;
  std::uint32_t keywordEnd_ = 0;
};

// With `cComments`, as the command's own numbering scans, "/* */" and "//" comments are passed
// over besides ";" ones: the C preprocessor removes them before the assembler sees the text.
class AsmScanner {
 public:
  explicit AsmScanner(bool cComments = false) : cComments_(cComments) {}
  void Feed(const unsigned char* data, std::uint32_t size, std::uint32_t base, StatementList& statements);

  // Also notes, for each statement recorded, the offset of its keyword's last byte.
  void RecordKeywordEnds(std::vector<std::uint32_t>* ends) { keywordEnds_ = ends; }

  // Whether the two would find the same in any text that follows.
  bool SameState(const AsmScanner& other) const {
    return inComment_ == other.inComment_ && block_ == other.block_ && blankSeen_ == other.blankSeen_ &&
           keyword_ == other.keyword_ && (!keyword_.keywordPending || keywordEnd_ == other.keywordEnd_);
  }

 private:
  // Where a C comment may begin or end: after a "/" outside one, after a "*" inside one.
  enum Block : unsigned char { kNoBlock, kAfterSlash, kInBlock, kBlockStar };
  bool cComments_;
  Block block_ = kNoBlock;
  bool inComment_ = false;
  bool blankSeen_ = false;
  KeywordRecognizer keyword_;
  std::vector<std::uint32_t>* keywordEnds_ = nullptr;
  std::uint32_t keywordEnd_ = 0;
};

// Reads `file` from its current position to its end in 4096-byte blocks and appends the
// statements found; true when the list is not empty. `bytesRead`, when given, receives the number
// of bytes read. A failing read, or a text of 4 GiB or more, is ERR_OPEN: taken for the end of
// the text, it would let a statement keep an ID that another one is then given.
template <class Scanner>
bool ScanBlocks(FileHandle file, StatementList& statements, std::uint64_t* bytesRead = nullptr) {
  Scanner scanner;
  unsigned char block[kBlockSize];
  std::uint32_t base = 0;
  for (;;) {
    std::uint32_t got = 0;
    if (!Files().Read(file, block, kBlockSize, &got)) throw ERR_OPEN;
    if (got == 0) break;
    if (std::uint64_t{base} + got >= kMaxSourceSize) throw ERR_OPEN;
    scanner.Feed(block, got, base, statements);
    base += got;
  }
  if (bytesRead) *bytesRead = base;
  return !statements.empty();
}

inline bool ScanCSource(FileHandle file, StatementList& statements, std::uint64_t* bytesRead = nullptr) {
  return ScanBlocks<CScanner>(file, statements, bytesRead);
}
inline bool ScanAsmSource(FileHandle file, StatementList& statements, std::uint64_t* bytesRead = nullptr) {
  return ScanBlocks<AsmScanner>(file, statements, bytesRead);
}

}  // namespace velomark
