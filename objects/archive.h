// The IDs held by `ar` archives (the GNU and BSD formats) whose members are objects, and the one
// entry that reads the files named to be reserved, objects and archives alike.
#pragma once

#include <cstdint>
#include <optional>

#include "objects/object_reader.h"
#include "platform/file.h"

namespace velomark {
namespace objects {

// The numbers of every object member of the archive open in `file`, `fileSize` bytes long, in
// member order; nullopt when no member is an object. Symbol tables, the long-name table and
// members of other kinds are passed over. ERR_OBJECT_READ for a malformed archive, the readers'
// errors for a malformed object member.
std::optional<IdNumbers> ReadArchiveIds(FileHandle file, std::uint64_t fileSize);

}  // namespace objects

// The numbers that a file named to be reserved holds: an object's own, or those of all an
// archive's object members together. nullopt when it is neither an object of a format known here
// nor an archive with an object member. Throws ERR_OPEN when it cannot be opened, ERR_OBJECT_READ
// or ERR_NO_SYMBOL_TABLE for a malformed one.
std::optional<objects::IdNumbers> ReadReservedIds(const char* path);

}  // namespace velomark
