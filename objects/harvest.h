// The IDs that an object file's __TRACE_<n> and __LOG_<n> symbols name, for its caller to reserve.
#pragma once

#include <cstdint>
#include <optional>

#include "objects/object_reader.h"
#include "platform/file.h"

namespace velomark {

// The numbers that the object at `path` names, recognised by its first four bytes; nullopt for a
// file of no format known here.
// Throws ERR_OPEN, ERR_OBJECT_READ or ERR_NO_SYMBOL_TABLE as the readers do.
std::optional<objects::IdNumbers> ReadObjectIds(const char* path);

// The same, the whole file read in one call into a buffer of the calling thread's when it is at
// most kWholeRead bytes. ERR_OBJECT_READ also for a file whose size changed while it was read.
inline constexpr std::uint64_t kWholeRead = 1 << 20;
std::optional<objects::IdNumbers> ReadObjectIdsWhole(const char* path);

// The same for a whole object file already in memory, read as the file would be.
std::optional<objects::IdNumbers> ReadObjectIds(objects::InMemory bytes);

// The numbers of the object in `window` of an open file, chosen by its first four bytes
// (`signature`); nullopt for a format not known here.
std::optional<objects::IdNumbers> ReadIdsBySignature(FileHandle file, const std::uint8_t (&signature)[4],
                                                     const objects::Window& window = {});

// The readers for an object in an open file, by default the whole file: each positions the file
// itself, returns the numbers its symbols carry and leaves the file open. ERR_OBJECT_READ for what
// they cannot read or what lies outside the window, ERR_NO_SYMBOL_TABLE for an ELF object without
// a symbol table.
objects::IdNumbers ReadElfIds(FileHandle file, const objects::Window& window = {});
objects::IdNumbers ReadCoff18Ids(FileHandle file, const objects::Window& window = {});
objects::IdNumbers ReadCoff20Ids(FileHandle file, const objects::Window& window = {});
// The same over a whole file in memory.
objects::IdNumbers ReadElfIds(objects::InMemory& bytes, const objects::Window& window = {});
objects::IdNumbers ReadCoff18Ids(objects::InMemory& bytes, const objects::Window& window = {});
objects::IdNumbers ReadCoff20Ids(objects::InMemory& bytes, const objects::Window& window = {});

}  // namespace velomark
