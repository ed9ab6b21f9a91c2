// Where a statement's old ID argument ends: the one statement of the rules for the text that the
// new ID replaces, for the rewriter (block by block) and for callers that hold the whole text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "numbering/statement.h"

namespace velomark {

class ArgumentSkip {
 public:
  ArgumentSkip(StatementKind kind, bool isAssembly) : kind_(kind), isAssembly_(isAssembly) {}

  // Index of the argument's delimiter in data[from, size), or size when the argument goes on past
  // the data; what it has seen carries over to the next call, with the next block. Throws
  // ERR_SYNTAX when the text to be dropped holds code around the statement: a ";" in C, a line
  // end in assembly, a NUL byte, or in C the ")" that closes the statement's own "(".
  std::size_t Find(const unsigned char* data, std::size_t from, std::size_t size);

 private:
  StatementKind kind_;
  bool isAssembly_;
  std::uint32_t depth_ = 0;  // parentheses opened inside the dropped text and not yet closed
};

}  // namespace velomark
