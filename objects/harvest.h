// Reserving the IDs that an up-to-date object file's __TRACE_<n> and __LOG_<n> symbols name.
#pragma once

#include "numbering/id_pools.h"
#include "platform/file.h"

namespace velomark {

// Opens the object, recognises it by its first four bytes and reserves its IDs, all or nothing.
// An unrecognised file reserves nothing; every failure throws with the pools as they were.
void HarvestObjectIds(const char* path, IdPools& pools);

void HarvestElfIds(FileHandle file, IdPools& pools);
void HarvestCoff18Ids(FileHandle file, IdPools& pools);
void HarvestCoff20Ids(FileHandle file, IdPools& pools);

}  // namespace velomark
