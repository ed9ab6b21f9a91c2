// Recognises an object file by its first four bytes and hands it to the reader for its format.
#include "objects/harvest.h"

#include <cstdint>
#include <vector>

#include "base/error_code.h"

namespace velomark {
namespace {

template <class Source>
std::optional<objects::IdNumbers> BySignature(Source& file, const std::uint8_t (&signature)[4],
                                              const objects::Window& window, objects::ElfReach reach) {
  // Byte 0 is tested first; for COFF it is the low byte of the magic number, the rest is not looked at.
  if (signature[0] == 0x7F) {
    if (signature[1] == 'E' && signature[2] == 'L' && signature[3] == 'F')
      return reach == objects::ElfReach::kEveryElf ? ReadEveryElfIds(file, window) : ReadElfIds(file, window);
  } else if (signature[0] >= 0x34 && signature[0] < 0x40) {
    return ReadCoff18Ids(file, window);
  } else if (signature[0] == 0x40) {
    return ReadCoff20Ids(file, window);
  }
  return std::nullopt;
}

// The COFF machines of hosts, whose objects are no target toolchain's. None has a low byte that the
// dispatch above takes for a COFF dialect, and each name takes "an".
struct Machine {
  std::uint16_t number;
  const char* name;
};
constexpr Machine kHostMachines[] = {
    {0x014C, "i386"}, {0x8664, "x86-64"}, {0xAA64, "ARM64"}, {0x01C0, "ARM"}, {0x01C4, "ARM"},
};

const char* HostMachine(std::uint16_t number) {
  for (const Machine& m : kHostMachines)
    if (m.number == number) return m.name;
  return nullptr;
}

// A PE image's DOS header names where its "PE\0\0" signature and then its COFF header stand.
constexpr std::uint32_t kPeOffsetField = 0x3C;

}  // namespace

std::optional<objects::IdNumbers> ReadIdsBySignature(FileHandle file, const std::uint8_t (&signature)[4],
                                                     const objects::Window& window, objects::ElfReach reach) {
  return BySignature(file, signature, window, reach);
}

std::optional<objects::IdNumbers> ReadObjectIds(objects::InMemory bytes, objects::ElfReach reach) {
  std::uint8_t signature[4];
  objects::ReadExactly(bytes, signature, sizeof signature);
  return BySignature(bytes, signature, {}, reach);
}

std::optional<objects::IdNumbers> ReadObjectIds(const char* path, objects::ElfReach reach) {
  ScopedFile file(Files().OpenForRead(path, /*sequential=*/false));
  if (!file.is_open()) throw ERR_OPEN;
  std::uint8_t signature[4];
  objects::ReadExactly(file.get(), signature, sizeof signature);
  return ReadIdsBySignature(file.get(), signature, {}, reach);
}

std::optional<objects::IdNumbers> ReadObjectIdsWhole(const char* path, objects::ElfReach reach, FileTime* lastWrite) {
  FileInfo info;
  ScopedFile file(Files().OpenWithInfo(path, /*sequential=*/false, &info));
  if (!file.is_open()) throw ERR_OPEN;
  if (lastWrite) *lastWrite = info.lastWrite;
  if (info.size > kWholeRead) {
    FileHandle handle = file.get();
    std::uint8_t signature[4];
    objects::ReadExactly(handle, signature, sizeof signature);
    return BySignature(handle, signature, {}, reach);
  }
  thread_local std::vector<std::uint8_t> buffer;
  // One byte more than the file holds, so that a file that grew is seen.
  const auto want = static_cast<std::uint32_t>(info.size + 1);
  if (buffer.size() < want) buffer.resize(want);
  std::uint32_t got = 0;
  if (!Files().Read(file.get(), buffer.data(), want, &got) || got != info.size) throw ERR_OBJECT_READ;
  return ReadObjectIds(objects::InMemory(buffer.data(), got), reach);
}

std::string ForeignObjectKind(const char* path) {
  try {
    ScopedFile file(Files().OpenForRead(path, /*sequential=*/false));
    if (!file.is_open()) return {};
    std::uint8_t lead[2];
    objects::ReadExactly(file.get(), lead, sizeof lead);
    if (const char* machine = HostMachine(objects::ByteView(lead, sizeof lead).U16(0)))
      return std::string("an ") + machine + " COFF object";
    if (lead[0] != 'M' || lead[1] != 'Z') return {};
    std::uint8_t field[4];
    objects::ReadAt(file.get(), {}, kPeOffsetField, field, sizeof field);
    std::uint8_t pe[6];
    objects::ReadAt(file.get(), {}, objects::ByteView(field, sizeof field).U32(0), pe, sizeof pe);
    if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return {};
    if (const char* machine = HostMachine(objects::ByteView(pe + 4, 2).U16(0)))
      return std::string("an ") + machine + " COFF image";
  } catch (ERROR_CODE) {
  }
  return {};
}

}  // namespace velomark
