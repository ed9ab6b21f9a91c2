// Fuzzes the scanners, the rewriter and ProcessFile on arbitrary bytes: the scanners against the
// byte-at-a-time reference however the text is split, and the copy against a model of it worked
// out here: unchanged outside the ID arguments, IDs smallest first in file order, and a failed run
// that leaves the file exactly as it was.
//
// Input: a flags byte (bit 0 assembly, bit 1 a padding byte follows that places the text just
// before the first block boundary, bits 2 to 4 the shape of the pools), then the source text.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "numbering/id_pools.h"
#include "numbering/process_file.h"
#include "numbering/rewriter.h"
#include "numbering/scanner.h"
#include "base/error_code.h"
#include "testing/memory_file_system.h"
#include "testing/scan_pieces.h"
#include "testing/scan_reference.h"

namespace velomark {
namespace {

constexpr std::uint8_t kAssemblyFlag = 1;
constexpr std::uint8_t kPadFlag = 2;
constexpr std::uint32_t kBlock = 4096;

// Full pools, every (n+1)-th ID only, or just the largest few, so that limits and gaps occur.
IdPools MakePools(unsigned shape) {
  IdPools pools;
  pools.Fill();
  for (std::set<std::uint8_t>* pool : {&pools.TraceIdPool, &pools.LogIdPool}) {
    if (shape >= 1 && shape <= 3) {
      std::erase_if(*pool, [&](std::uint8_t id) { return id % (shape + 1) != 0; });
    } else if (shape >= 4) {
      while (pool->size() > shape - 3) pool->erase(pool->begin());
    }
  }
  return pools;
}

// The delimiter table, restated: C __TRACE ")", assembly __TRACE blank or line end, __LOG ",".
bool EndsArgument(unsigned char c, StatementKind kind, bool assembly) {
  if (kind == SK_LOG) return c == ',';
  if (assembly) return c == ' ' || c == '\t' || c == '\r' || c == '\n';
  return c == ')';
}

// Text that must never be dropped with an argument: the end of the statement or of the line, a
// NUL, after which the text is no longer what the delimiter search sees, or in C a ")" that closes
// more parentheses than the dropped text opens (the statement's own).
bool MustBeKept(const std::string& text, std::uint32_t from, std::uint32_t to, bool assembly) {
  int depth = 0;
  for (std::uint32_t i = from; i < to; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\0' || (assembly ? c == '\n' || c == '\r' : c == ';')) return true;
    if (!assembly && c == '(') ++depth;
    if (!assembly && c == ')' && --depth < 0) return true;
  }
  return false;
}

std::string IdText(std::uint8_t id) {
  static const char digits[] = "0123456789abcdef";
  if (id == 0) return "0";
  std::string hex;
  for (unsigned v = id; v; v >>= 4) hex.insert(hex.begin(), digits[v & 15]);
  return "0x" + hex;
}

struct Model {
  std::optional<ERROR_CODE> error;
  std::string copy;  // the whole copy, or on failure the most that may have been written
  IdPools pools;     // after the run
};

// The numbered copy worked out over the whole text at once, from the scanner's statement list.
Model Rewrite(const std::string& text, const std::vector<StatementRef>& statements, bool assembly, IdPools pools) {
  Model m;
  const std::uint32_t size = static_cast<std::uint32_t>(text.size());
  std::uint32_t copied = 0;  // text before this offset is in the copy or was dropped
  for (const StatementRef& s : statements) {
    if (s.offset <= copied) {
      m.error = ERR_SYNTAX;  // its keyword, and maybe its argument, lie in text dropped for the one before
      break;
    }
    if (s.offset >= size) break;  // "(" was the last byte: nothing to number
    m.copy.append(text, copied, s.offset - copied);
    std::set<std::uint8_t>& pool = s.kind == SK_TRACE ? pools.TraceIdPool : pools.LogIdPool;
    if (pool.empty()) {
      m.error = s.kind == SK_TRACE ? ERR_TRACE_LIMIT : ERR_LOG_LIMIT;
      break;
    }
    const std::uint8_t id = *pool.begin();
    pool.erase(pool.begin());
    // The argument may run to the end of its own block and through the next one, no further.
    const std::uint32_t blockEnd = std::min(size, (s.offset / kBlock + 1) * kBlock);
    const std::uint32_t limit = std::min<std::uint64_t>(size, std::uint64_t{blockEnd} + kBlock);
    std::uint32_t end = s.offset;
    while (end < limit && !EndsArgument(static_cast<unsigned char>(text[end]), s.kind, assembly)) ++end;
    const bool found = end < limit;
    m.copy += IdText(id);
    if (!found && blockEnd != size) {
      m.error = ERR_SYNTAX;  // no delimiter within reach although the text goes on
      break;
    }
    if (MustBeKept(text, s.offset, end, assembly)) {
      m.error = ERR_SYNTAX;
      break;
    }
    copied = end;  // without a delimiter the text ends here, and so does the copy
  }
  if (!m.error) m.copy.append(text, copied, std::string::npos);
  m.pools = std::move(pools);
  return m;
}

// Where the scanners put the argument's first byte.
void CheckStatements(const std::string& text, const std::vector<StatementRef>& statements, bool assembly) {
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const StatementRef& s = statements[i];
    FUZZ_CHECK(s.kind == SK_TRACE || s.kind == SK_LOG);
    FUZZ_CHECK(i == 0 || statements[i - 1].offset < s.offset);
    FUZZ_CHECK(s.offset >= 1 && s.offset <= text.size());
    if (assembly) {
      FUZZ_CHECK(s.offset < text.size());
      FUZZ_CHECK(text[s.offset - 1] == ' ' || text[s.offset - 1] == '\t');
      FUZZ_CHECK(text[s.offset] != ' ' && text[s.offset] != '\t' && text[s.offset] != ';');
    } else {
      FUZZ_CHECK(text[s.offset - 1] == '(');
    }
  }
}

struct CountingSink final : TextSink {
  int messages = 0;
  void WriteOutput(const char*) override { ++messages; }
};

void FuzzOne(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::uint8_t flags = data[0];
  ++data, --size;
  const bool assembly = flags & kAssemblyFlag;
  std::string text;
  if (flags & kPadFlag) {
    if (size == 0) return;
    text.assign(kBlock - data[0], ' ');
    ++data, --size;
  }
  text.append(reinterpret_cast<const char*>(data), size);
  const auto length = static_cast<std::uint32_t>(text.size());
  const unsigned shape = (flags >> 2) & 7;

  testing::MemoryFileSystem fs;
  FileSystem* previous = SetFileSystem(&fs);

  // The scanners over 4096-byte reads find what the reference finds.
  fs.Put("in", text);
  StatementList scanned;
  {
    ScopedFile in(Files().OpenForRead("in", true));
    bool found = assembly ? ScanAsmSource(in.get(), scanned) : ScanCSource(in.get(), scanned);
    FUZZ_CHECK(found == !scanned.empty());
  }
  const std::vector<StatementRef> statements(scanned.begin(), scanned.end());
  FUZZ_CHECK(statements == testing::ReferenceScan(text, assembly));
  // So do they fed the text in one piece, and in pieces of 1 to 97 bytes.
  FUZZ_CHECK(testing::ScanInPieces(text, assembly, [&] { return length; }) == statements);
  std::uint32_t seed = length | 1;
  auto smallPiece = [&] {
    seed = seed * 1103515245u + 12345u;
    return 1 + (seed >> 16) % 97;
  };
  FUZZ_CHECK(testing::ScanInPieces(text, assembly, smallPiece) == statements);
  CheckStatements(text, statements, assembly);

  const Model model = Rewrite(text, statements, assembly, MakePools(shape));

  // The rewriter on its own.
  {
    IdPools pools = MakePools(shape);
    StatementList list = scanned;
    std::optional<ERROR_CODE> error;
    {
      ScopedFile in(Files().OpenForRead("in", true));
      ScopedFile out(Files().CreateForWrite("out"));
      try {
        AssignIds(out.get(), in.get(), length, list, assembly, pools);
      } catch (ERROR_CODE e) {
        error = e;
      }
    }
    const std::string copy = fs.Get("out");
    FUZZ_CHECK(error == model.error);
    if (error) {
      FUZZ_CHECK(model.copy.compare(0, copy.size(), copy) == 0 && copy.size() <= model.copy.size());
    } else {
      FUZZ_CHECK(copy == model.copy);
    }
    FUZZ_CHECK(pools.TraceIdPool == model.pools.TraceIdPool);
    FUZZ_CHECK(pools.LogIdPool == model.pools.LogIdPool);
  }

  // The whole file: replaced by the copy with a backup, or left exactly as it was.
  {
    testing::MemoryFileSystem disk;
    SetFileSystem(&disk);
    const std::string path = assembly ? "/p/src/f.s" : "/p/src/f.c";
    disk.Put(path, text);
    IdPools pools = MakePools(shape);
    CountingSink sink;
    std::optional<ERROR_CODE> error;
    try {
      ProcessFile(path.c_str(), pools, sink);
    } catch (ERROR_CODE e) {
      error = e;
    }
    FUZZ_CHECK(disk.OpenCount() == 0);
    if (statements.empty()) {
      FUZZ_CHECK(!error && sink.messages == 0);
      FUZZ_CHECK(disk.List() == std::vector<std::string>{path});
      FUZZ_CHECK(disk.Get(path) == text);
    } else if (model.error) {
      FUZZ_CHECK(error == model.error && sink.messages == 2);
      FUZZ_CHECK(disk.List() == std::vector<std::string>{path});
      FUZZ_CHECK(disk.Get(path) == text);
      FUZZ_CHECK(pools.TraceIdPool == model.pools.TraceIdPool && pools.LogIdPool == model.pools.LogIdPool);
    } else {
      FUZZ_CHECK(!error && sink.messages == 3);
      FUZZ_CHECK(disk.List() == (std::vector<std::string>{path, path + ".bak"}));
      FUZZ_CHECK(disk.Get(path) == model.copy);
      FUZZ_CHECK(disk.Get(path + ".bak") == text);
      FUZZ_CHECK(pools.TraceIdPool == model.pools.TraceIdPool && pools.LogIdPool == model.pools.LogIdPool);
    }
  }

  SetFileSystem(previous);
}

}  // namespace
}  // namespace velomark

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velomark::FuzzOne(data, size);
  return 0;
}
