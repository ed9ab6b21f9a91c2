// Reserving the IDs that an up-to-date object file's __TRACE_<n> and __LOG_<n> symbols name.
#pragma once

#include "numbering/id_pools.h"
#include "platform/file.h"

namespace velomark {

// Opens the object, recognises it by its first four bytes and reserves its IDs, all or nothing.
// An unrecognised file reserves nothing; every failure throws with the pools as they were.
void HarvestObjectIds(const char* path, IdPools& pools);

// The readers for an open object file: each positions the file itself, reserves the IDs its
// symbols name and leaves the file open. ERR_OBJECT_READ for what they cannot read, ERR_STALE_CHECK
// for an ELF object without a symbol table, and ReserveIds' failures pass through.
void HarvestElfIds(FileHandle file, IdPools& pools);
void HarvestCoff18Ids(FileHandle file, IdPools& pools);
void HarvestCoff20Ids(FileHandle file, IdPools& pools);

}  // namespace velomark
