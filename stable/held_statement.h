// What the command's own numbering knows of each statement of a file: where its keyword, argument
// and ID literal are, the ID it holds, and its text for the ID map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "numbering/statement.h"
#include "platform/thread_pool.h"

namespace velomark::stable {

inline constexpr int kNoId = -1;

// The map shows a statement's text; one that runs on and on is cut here.
inline constexpr std::uint32_t kMaxText = 1000;
// The bytes from a keyword on that decide its text: the cut looks a character's length past it.
inline constexpr std::uint32_t kTextWindow = kMaxText + 3;

struct HeldStatement {
  StatementKind kind = SK_TRACE;
  std::uint32_t keyword = 0;    // offset of the keyword's first byte
  std::uint32_t line = 0;       // 1-based, counted at LF
  std::uint32_t argument = 0;   // the scanner's offset: the argument's first byte
  std::uint32_t delimiter = 0;  // the delimiter, or the file's end
  // The bytes an ID replaces: the literal alone, or the whole argument when it holds none.
  std::uint32_t replaceBegin = 0;
  std::uint32_t replaceEnd = 0;
  int heldId = kNoId;  // the valid ID the argument holds, or kNoId
  std::string text;    // keyword to its closing ")" in C, to the line end in assembly

  bool operator==(const HeldStatement&) const = default;
};

// How a big text is split among threads. Tests make these small to put part and window bounds
// everywhere in a short text.
struct SplitSizes {
  std::uint32_t window = 256 * 1024;        // scanned while it stays in the cache; lines counted per window
  std::uint32_t minPart = 4 * 1024 * 1024;  // a text is split only into parts of this size or more
  std::uint32_t parts = 0;                  // at most this many parts; 0: the pool's thread count
};

// The ID that an argument's text holds: one C integer literal without suffix, decimal, octal or
// hexadecimal, within the kind's range; kNoId for anything else.
int ParseIdLiteral(std::string_view text, StatementKind kind);

// A statement's text for the map, from its keyword at `keyword` (its argument at `argument`): in C
// to the ")" that closes its "(", else to the end of the argument's line, in assembly to the end of
// the keyword's line; at most kMaxText bytes, cut before a UTF-8 character that would not fit.
// Only the kTextWindow bytes from the keyword on count.
std::string StatementText(std::string_view data, std::uint32_t keyword, std::uint32_t argument, bool isAssembly);

// Finds the statements of a whole file held in memory, passing over macro definitions ("#define"
// lines with their continuations, and assembly ".macro" to ".endm"). Throws ERR_SYNTAX for a
// statement whose argument cannot be replaced without harm to the text around it. A big text is
// split among the pool's threads, with the same result.
std::vector<HeldStatement> FindHeldStatements(std::string_view data, bool isAssembly, ThreadPool& pool,
                                              const SplitSizes& sizes = {});
// The same on up to `threads` threads.
std::vector<HeldStatement> FindHeldStatements(std::string_view data, bool isAssembly, int threads = 1);

}  // namespace velomark::stable
