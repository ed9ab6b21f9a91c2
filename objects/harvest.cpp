// Recognises an object file by its first four bytes and hands it to the reader for its format.
#include "objects/harvest.h"

#include <cstdint>
#include <vector>

#include "base/error_code.h"

namespace velomark {
namespace {

template <class Source>
std::optional<objects::IdNumbers> BySignature(Source& file, const std::uint8_t (&signature)[4],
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

}  // namespace

std::optional<objects::IdNumbers> ReadIdsBySignature(FileHandle file, const std::uint8_t (&signature)[4],
                                                     const objects::Window& window) {
  return BySignature(file, signature, window);
}

std::optional<objects::IdNumbers> ReadObjectIds(objects::InMemory bytes) {
  std::uint8_t signature[4];
  objects::ReadExactly(bytes, signature, sizeof signature);
  return BySignature(bytes, signature, {});
}

std::optional<objects::IdNumbers> ReadObjectIds(const char* path) {
  ScopedFile file(Files().OpenForRead(path, /*sequential=*/false));
  if (!file.is_open()) throw ERR_OPEN;
  std::uint8_t signature[4];
  objects::ReadExactly(file.get(), signature, sizeof signature);
  return ReadIdsBySignature(file.get(), signature);
}

std::optional<objects::IdNumbers> ReadObjectIdsWhole(const char* path) {
  FileInfo info;
  ScopedFile file(Files().OpenWithInfo(path, /*sequential=*/false, &info));
  if (!file.is_open()) throw ERR_OPEN;
  if (info.size > kWholeRead) {
    FileHandle handle = file.get();
    std::uint8_t signature[4];
    objects::ReadExactly(handle, signature, sizeof signature);
    return BySignature(handle, signature, {});
  }
  thread_local std::vector<std::uint8_t> buffer;
  // One byte more than the file holds, so that a file that grew is seen.
  const auto want = static_cast<std::uint32_t>(info.size + 1);
  if (buffer.size() < want) buffer.resize(want);
  std::uint32_t got = 0;
  if (!Files().Read(file.get(), buffer.data(), want, &got) || got != info.size) throw ERR_OBJECT_READ;
  return ReadObjectIds(objects::InMemory(buffer.data(), got));
}

}  // namespace velomark
