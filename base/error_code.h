// The failures of the build step; the value itself is thrown and caught by value.
#pragma once

#include <cstdint>

namespace velomark {

enum ERROR_CODE : std::int32_t {
  ERR_SYNTAX = 0,
  ERR_OBJECT_READ = 1,
  ERR_WRITE = 2,
  ERR_OPEN = 3,
  ERR_BACKUP = 4,
  ERR_TRACE_LIMIT = 5,
  ERR_LOG_LIMIT = 6,
  ERR_STALE_CHECK = 8,
  // An ELF object without a symbol table. It shares the value above, as neither is ever reported
  // and each sends the source to be scanned.
  ERR_NO_SYMBOL_TABLE = ERR_STALE_CHECK,
};

}  // namespace velomark
