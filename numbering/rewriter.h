// Copies a scanned source into its numbered copy, writing a fresh ID into every statement.
#pragma once

#include <cstdint>

#include "numbering/id_pools.h"
#include "numbering/statement.h"
#include "platform/file.h"

namespace velomark {

// `sourceSize` is the size `in` had when it was opened and scanned: a source that then reads
// shorter or longer, or leaves a statement of the list unnumbered, fails with ERR_WRITE.
// Throws ERR_SYNTAX, ERR_WRITE, ERR_TRACE_LIMIT or ERR_LOG_LIMIT; `out` may then hold part of the copy.
void AssignIds(FileHandle out, FileHandle in, std::uint64_t sourceSize, StatementList& statements, bool isAssembly,
               IdPools& pools);
// The same with the size that `in` has now.
void AssignIds(FileHandle out, FileHandle in, StatementList& statements, bool isAssembly, IdPools& pools);

}  // namespace velomark
