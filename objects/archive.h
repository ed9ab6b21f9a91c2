// The IDs held by `ar` archives (the GNU and BSD formats, and GNU thin archives) whose members are
// objects, and the one entry that reads the files named to be reserved, objects and archives alike.
#pragma once

#include <optional>
#include <string>

#include "objects/object_reader.h"

namespace velomark {
namespace objects {

// What a failed read of a file named to be reserved tells besides its ERROR_CODE, for the message.
struct ReserveFailure {
  // The archive member that failed: its name as the archive gives it, or for a thin archive its
  // path as it was read, with "(name)" behind for a member of a regular archive that it names.
  // Empty when the file itself failed.
  std::string member;
};

}  // namespace objects

// The numbers that a file named to be reserved holds: an object's own, or those of all an
// archive's object members together, in member order. ELF objects of either class and either byte
// order are read, as the command's own numbering reads them. A thin archive's members are read from
// their paths; a member that is a regular archive is read whole, a thin one is passed over.
// Symbol tables, the long-name table and members of other kinds are passed over. nullopt when it
// is neither an object of a format known here nor an archive with an object member. Throws
// ERR_OPEN when it or a thin archive's member cannot be opened, ERR_OBJECT_READ or
// ERR_NO_SYMBOL_TABLE for a malformed one, with `failure`, if given, saying more.
std::optional<objects::IdNumbers> ReadReservedIds(const char* path, objects::ReserveFailure* failure = nullptr);

}  // namespace velomark
