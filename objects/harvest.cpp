// Recognises an object file by its first four bytes and hands it to the reader for its format.
#include "objects/harvest.h"

#include <cstdint>

#include "platform/error_code.h"

namespace velomark {

std::optional<objects::IdNumbers> ReadIdsBySignature(FileHandle file, const std::uint8_t (&signature)[4],
                                                     const objects::Window& window) {
  // Byte 0 is tested first; for COFF it is the low byte of the magic number, the rest is not looked at.
  if (signature[0] == 0x7F) {
    if (signature[1] == 'E' && signature[2] == 'L' && signature[3] == 'F') return ReadElfIds(file, window);
  } else if (signature[0] >= 0x34 && signature[0] < 0x40) {
    return ReadCoff18Ids(file, window);
  } else if (signature[0] == 0x40) {
    return ReadCoff20Ids(file, window);
  }
  return std::nullopt;
}

std::optional<objects::IdNumbers> ReadObjectIds(const char* path) {
  ScopedFile file(Files().OpenForRead(path, /*sequential=*/false));
  if (!file.is_open()) throw ERR_OPEN;
  std::uint8_t signature[4];
  objects::ReadExactly(file.get(), signature, sizeof signature);
  return ReadIdsBySignature(file.get(), signature);
}

void HarvestObjectIds(const char* path, IdPools& pools) {
  if (std::optional<objects::IdNumbers> ids = ReadObjectIds(path)) ids->Reserve(pools);
}

}  // namespace velomark
