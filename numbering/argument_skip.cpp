// The delimiter table of the ID argument and the text that must never be dropped with it.
#include "numbering/argument_skip.h"

#include "base/error_code.h"

namespace velomark {

std::size_t ArgumentSkip::Find(const unsigned char* data, std::size_t from, std::size_t size) {
  for (std::size_t i = from; i < size; ++i) {
    const unsigned char c = data[i];
    if (kind_ == SK_LOG ? c == ',' : isAssembly_ ? c == ' ' || c == '\t' || c == '\r' || c == '\n' : c == ')') {
      return i;
    }
    // Dropping up to a delimiter behind a NUL would lose the text between; behind a statement's
    // or line's end, it would lose code.
    if (c == '\0') throw ERR_SYNTAX;
    if (isAssembly_) {
      if (c == '\n' || c == '\r') throw ERR_SYNTAX;
      continue;
    }
    if (c == ';') throw ERR_SYNTAX;
    if (c == '(') {
      ++depth_;
    } else if (c == ')') {
      // This ")" ends the statement itself ("__LOG(1) }" on one line, "f(int a, int b)" on the next).
      if (depth_ == 0) throw ERR_SYNTAX;
      --depth_;
    }
  }
  return size;
}

}  // namespace velomark
