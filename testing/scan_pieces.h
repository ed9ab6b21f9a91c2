// Feeds text held in memory through a scanner's own Feed entry, in pieces whose sizes the caller
// chooses, as reads of any size would deliver it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "numbering/scanner.h"

namespace velomark::testing {

// `pieceSize()` gives the size of each next piece (at least 1); the last piece is cut to the text.
template <class PieceSize>
std::vector<StatementRef> ScanInPieces(std::string_view text, bool isAssembly, PieceSize pieceSize) {
  StatementList statements;
  CScanner c;
  AsmScanner assembly;
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const auto size = static_cast<std::uint32_t>(text.size());
  for (std::uint32_t at = 0; at < size;) {
    const std::uint32_t n = std::min<std::uint32_t>(size - at, pieceSize());
    isAssembly ? assembly.Feed(data + at, n, at, statements) : c.Feed(data + at, n, at, statements);
    at += n;
  }
  return {statements.begin(), statements.end()};
}

// In the blocks that a source file is read in.
inline std::vector<StatementRef> Scan(std::string_view text, bool isAssembly) {
  return ScanInPieces(text, isAssembly, [] { return kBlockSize; });
}

}  // namespace velomark::testing
