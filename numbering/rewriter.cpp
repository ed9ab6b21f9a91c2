// Writes the numbered copy of a source: everything copied, each statement's ID argument replaced.
#include "numbering/rewriter.h"

#include <cstdio>
#include <cstring>

#include "numbering/scanner.h"
#include "platform/error_code.h"

namespace velomark {
namespace {

void WriteRun(FileHandle out, const unsigned char* data, std::uint32_t size) {
  std::uint32_t done = 0;
  if (!Files().Write(out, data, size, &done) || done != size) throw ERR_WRITE;
}

bool IsDelimiter(unsigned char c, StatementKind kind, bool isAssembly) {
  if (kind != SK_TRACE) return c == ',';
  if (!isAssembly) return c == ')';
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Index of the delimiter in data[from, size); size when there is none.
std::uint32_t FindDelimiter(const unsigned char* data, std::uint32_t from, std::uint32_t size, StatementKind kind,
                            bool isAssembly) {
  for (std::uint32_t i = from; i < size; ++i) {
    if (IsDelimiter(data[i], kind, isAssembly)) return i;
  }
  return size;
}

// Text that may not be dropped with an argument: it would belong to the next statement or line.
// A NUL byte is no argument text either; dropping up to a delimiter behind it would lose the text
// between, and stopping there would drop the rest of the block.
bool HoldsForeignText(const unsigned char* data, std::uint32_t from, std::uint32_t to, bool isAssembly) {
  for (std::uint32_t i = from; i < to; ++i) {
    unsigned char c = data[i];
    if (c == '\0' || (isAssembly ? (c == '\n' || c == '\r') : c == ';')) return true;
  }
  return false;
}

}  // namespace

void AssignIds(FileHandle out, FileHandle in, StatementList& statements, bool isAssembly, IdPools& pools) {
  // Without the start of the source the copy would be wrong from its first byte.
  if (!Files().Seek(in, 0) || !Files().Seek(out, 0)) throw ERR_WRITE;

  unsigned char block[kBlockSize];
  std::uint32_t blockStart = 0;
  std::uint32_t resumedAt = 0;  // file offset where copying last went on after a dropped argument
  bool skipPending = false;
  for (;;) {
    std::uint32_t got = 0;
    // A failing read must not pass for the end of the source: the copy would replace it shortened.
    if (!Files().Read(in, block, kBlockSize, &got)) throw ERR_WRITE;
    if (got == 0) {
      // The source ended inside a pending argument; a statement that began in it would vanish too.
      if (skipPending && statements.size() > 1 && statements[1].offset <= blockStart) throw ERR_SYNTAX;
      return;
    }

    std::uint32_t resume = 0;
    if (skipPending) {
      const StatementRef& s = statements.front();
      std::uint32_t d = FindDelimiter(block, 0, got, s.kind, isAssembly);
      if (d == got || HoldsForeignText(block, 0, d, isAssembly)) throw ERR_SYNTAX;
      statements.pop_front();
      skipPending = false;
      resume = d;
      resumedAt = blockStart + d;
    }

    while (!statements.empty()) {
      const StatementRef& s = statements.front();
      // An argument that begins inside the text just dropped, or right at its end (its keyword was
      // dropped), would lose its statement.
      if (s.offset <= resumedAt) throw ERR_SYNTAX;
      std::uint32_t at = s.offset - blockStart;
      if (at >= got) break;
      WriteRun(out, block + resume, at - resume);

      char idText[8];
      int idLength = std::snprintf(idText, sizeof idText, "%#x", static_cast<unsigned>(pools.TakeSmallestId(s.kind)));
      std::uint32_t d = FindDelimiter(block, at, got, s.kind, isAssembly);
      if (HoldsForeignText(block, at, d == got ? got : d, isAssembly)) throw ERR_SYNTAX;
      WriteRun(out, reinterpret_cast<const unsigned char*>(idText), static_cast<std::uint32_t>(idLength));
      if (d == got) {
        skipPending = true;
        break;
      }
      statements.pop_front();
      resume = d;
      resumedAt = blockStart + d;
    }

    if (!skipPending) WriteRun(out, block + resume, got - resume);
    blockStart += got;
  }
}

}  // namespace velomark
