// Writes the numbered copy of a source: everything copied, each statement's ID argument replaced.
#include "numbering/rewriter.h"

#include <optional>
#include <string>

#include "numbering/argument_skip.h"
#include "numbering/scanner.h"
#include "numbering/statement.h"
#include "base/error_code.h"

namespace velomark {
namespace {

void WriteRun(FileHandle out, const unsigned char* data, std::uint32_t size) {
  std::uint32_t done = 0;
  if (!Files().Write(out, data, size, &done) || done != size) throw ERR_WRITE;
}

// At the end of the source: every statement numbered, but a pending one and one whose "(" is the
// last byte. Any other is left over from another text than the one read.
void CheckAllConsumed(const StatementList& statements, bool skipPending, std::uint32_t size) {
  std::size_t next = skipPending ? 1 : 0;
  if (statements.size() <= next) return;
  // A statement that began in the pending argument would vanish with it.
  if (skipPending && statements[next].offset <= size) throw ERR_SYNTAX;
  if (statements[next].offset != size || statements.size() > next + 1) throw ERR_WRITE;
}

}  // namespace

void AssignIds(FileHandle out, FileHandle in, std::uint64_t sourceSize, StatementList& statements, bool isAssembly,
               IdPools& pools) {
  if (sourceSize >= kMaxSourceSize) throw ERR_OPEN;
  // Without the start of the source the copy would be wrong from its first byte.
  if (!Files().Seek(in, 0) || !Files().Seek(out, 0)) throw ERR_WRITE;

  unsigned char block[kBlockSize];
  std::uint32_t blockStart = 0;
  std::uint32_t resumedAt = 0;  // file offset where copying last went on after a dropped argument
  std::optional<ArgumentSkip> pending;
  for (;;) {
    std::uint32_t got = 0;
    // A failing read must not pass for the end of the source: the copy would replace it shortened.
    if (!Files().Read(in, block, kBlockSize, &got)) throw ERR_WRITE;
    // Nor may a text that ends early or runs on: it is not the text that was scanned.
    if (std::uint64_t{blockStart} + got > sourceSize) throw ERR_WRITE;
    if (got == 0) {
      if (blockStart != sourceSize) throw ERR_WRITE;
      CheckAllConsumed(statements, pending.has_value(), blockStart);
      return;
    }

    std::uint32_t resume = 0;
    if (pending) {
      auto d = static_cast<std::uint32_t>(pending->Find(block, 0, got));
      if (d == got) throw ERR_SYNTAX;
      statements.pop_front();
      pending.reset();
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

      const std::string idText = IdText(pools.TakeSmallestId(s.kind));
      ArgumentSkip skip(s.kind, isAssembly);
      auto d = static_cast<std::uint32_t>(skip.Find(block, at, got));
      WriteRun(out, reinterpret_cast<const unsigned char*>(idText.data()), static_cast<std::uint32_t>(idText.size()));
      if (d == got) {
        pending = skip;
        break;
      }
      statements.pop_front();
      resume = d;
      resumedAt = blockStart + d;
    }

    if (!pending) WriteRun(out, block + resume, got - resume);
    blockStart += got;
  }
}

void AssignIds(FileHandle out, FileHandle in, StatementList& statements, bool isAssembly, IdPools& pools) {
  FileInfo info;
  if (!Files().GetFileInfo(in, &info)) throw ERR_WRITE;
  AssignIds(out, in, info.size, statements, isAssembly, pools);
}

}  // namespace velomark
