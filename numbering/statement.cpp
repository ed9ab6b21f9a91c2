// The names under which statements and their IDs are written, in sources and in messages alike.
#include "numbering/statement.h"

#include <cstdio>

namespace velomark {

const char* KindName(StatementKind kind) { return kind == SK_TRACE ? "__TRACE" : "__LOG"; }

std::string IdText(int id) {
  char text[8];
  std::snprintf(text, sizeof text, "%#x", static_cast<unsigned>(id));
  return text;
}

}  // namespace velomark
