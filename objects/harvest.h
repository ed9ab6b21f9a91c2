// The IDs that an object file's __TRACE_<n> and __LOG_<n> symbols name, for its caller to reserve.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "objects/object_reader.h"
#include "platform/file.h"

namespace velomark {

// The numbers that the object at `path` names, recognised by its first four bytes; nullopt for a
// file of no format known here. `reach` says which ELF objects are read (the IDE's step's alone by
// default).
// Throws ERR_OPEN, ERR_OBJECT_READ or ERR_NO_SYMBOL_TABLE as the readers do.
std::optional<objects::IdNumbers> ReadObjectIds(const char* path,
                                                objects::ElfReach reach = objects::ElfReach::kIdeStep);

// The same, the whole file read in one call into a buffer of the calling thread's when it is at
// most kWholeRead bytes. ERR_OBJECT_READ also for a file whose size changed while it was read.
// With `lastWrite`, also the file's last write as opening it told.
inline constexpr std::uint64_t kWholeRead = 1 << 20;
std::optional<objects::IdNumbers> ReadObjectIdsWhole(const char* path,
                                                     objects::ElfReach reach = objects::ElfReach::kIdeStep,
                                                     FileTime* lastWrite = nullptr);

// The same for a whole object file already in memory, read as the file would be.
std::optional<objects::IdNumbers> ReadObjectIds(objects::InMemory bytes,
                                                objects::ElfReach reach = objects::ElfReach::kIdeStep);

// The numbers of the object in `window` of an open file, chosen by its first four bytes
// (`signature`); nullopt for a format not known here.
std::optional<objects::IdNumbers> ReadIdsBySignature(FileHandle file, const std::uint8_t (&signature)[4],
                                                     const objects::Window& window = {},
                                                     objects::ElfReach reach = objects::ElfReach::kIdeStep);

// What a file that holds no IDs here is, where its first bytes tell a COFF machine of a host
// (an object, or a PE image), for a message: "an i386 COFF object", "an x86-64 COFF image". Empty
// for anything else, and for a file that cannot be read.
std::string ForeignObjectKind(const char* path);

// The readers for an object in an open file, by default the whole file: each positions the file
// itself, returns the numbers its symbols carry and leaves the file open. ERR_OBJECT_READ for what
// they cannot read or what lies outside the window, ERR_NO_SYMBOL_TABLE for an ELF object without
// a symbol table. ReadElfIds reads 32-bit little-endian ELF alone, ReadEveryElfIds either class in
// either byte order.
objects::IdNumbers ReadElfIds(FileHandle file, const objects::Window& window = {});
objects::IdNumbers ReadEveryElfIds(FileHandle file, const objects::Window& window = {});
objects::IdNumbers ReadCoff18Ids(FileHandle file, const objects::Window& window = {});
objects::IdNumbers ReadCoff20Ids(FileHandle file, const objects::Window& window = {});
// The same over a whole file in memory.
objects::IdNumbers ReadElfIds(objects::InMemory& bytes, const objects::Window& window = {});
objects::IdNumbers ReadEveryElfIds(objects::InMemory& bytes, const objects::Window& window = {});
objects::IdNumbers ReadCoff18Ids(objects::InMemory& bytes, const objects::Window& window = {});
objects::IdNumbers ReadCoff20Ids(objects::InMemory& bytes, const objects::Window& window = {});

}  // namespace velomark
