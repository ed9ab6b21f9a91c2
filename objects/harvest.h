// Reserving the IDs that an up-to-date object file's __TRACE_<n> and __LOG_<n> symbols name.
#pragma once

#include <optional>

#include "numbering/id_pools.h"
#include "objects/object_reader.h"
#include "platform/file.h"

namespace velomark {

// Opens the object, recognises it by its first four bytes and reserves its IDs, all or nothing.
// An unrecognised file reserves nothing; every failure throws with the pools as they were.
void HarvestObjectIds(const char* path, IdPools& pools);

// The numbers that the object at `path` names; nullopt for a file of no format known here.
// Throws ERR_OPEN, ERR_OBJECT_READ or ERR_NO_SYMBOL_TABLE as the readers do.
std::optional<objects::IdNumbers> ReadObjectIds(const char* path);

// The readers for an open object file: each positions the file itself, returns the numbers its
// symbols carry and leaves the file open. ERR_OBJECT_READ for what they cannot read,
// ERR_NO_SYMBOL_TABLE for an ELF object without a symbol table.
objects::IdNumbers ReadElfIds(FileHandle file);
objects::IdNumbers ReadCoff18Ids(FileHandle file);
objects::IdNumbers ReadCoff20Ids(FileHandle file);

}  // namespace velomark
