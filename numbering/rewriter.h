// Copies a scanned source into its numbered copy, writing a fresh ID into every statement.
#pragma once

#include "numbering/id_pools.h"
#include "numbering/statement.h"
#include "platform/file.h"

namespace velomark {

// Throws ERR_SYNTAX, ERR_WRITE, ERR_TRACE_LIMIT or ERR_LOG_LIMIT; `out` may then hold part of the copy.
void AssignIds(FileHandle out, FileHandle in, StatementList& statements, bool isAssembly, IdPools& pools);

}  // namespace velomark
