// The statement scanners for C and assembly sources, and the keyword recogniser they share.
#pragma once

#include <cstdint>

#include "numbering/statement.h"
#include "platform/file.h"

namespace velomark {

inline constexpr std::uint32_t kBlockSize = 4096;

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
  void NoteByte(unsigned char c);
};

// Both read `file` from its current position to its end in 4096-byte blocks and append the
// statements found; true when the list is not empty. A failing read ends the scan quietly.
bool ScanCSource(FileHandle file, StatementList& statements);
bool ScanAsmSource(FileHandle file, StatementList& statements);

// The same scanners over bytes in memory, for tests and fuzzing; `base` is the offset of data[0].
class CScanner {
 public:
  void Feed(const unsigned char* data, std::uint32_t size, std::uint32_t base, StatementList& statements);

 private:
  enum State { kCode, kAfterSlash, kLineComment, kBlockComment, kBlockStar };
  State state_ = kCode;
  KeywordRecognizer keyword_;
};

class AsmScanner {
 public:
  void Feed(const unsigned char* data, std::uint32_t size, std::uint32_t base, StatementList& statements);

 private:
  bool inComment_ = false;
  bool blankSeen_ = false;
  KeywordRecognizer keyword_;
};

}  // namespace velomark
