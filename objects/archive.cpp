// Walks the members of an `ar` archive: 60-byte headers with decimal sizes, members 2-byte
// aligned, GNU long names ("//" table, "/<offset>") and BSD ones ("#1/<length>" in front of the
// data). Every length is checked against the file's size before anything is read.
#include "objects/archive.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "objects/archive_format.h"
#include "objects/harvest.h"
#include "platform/error_code.h"

namespace velomark {
namespace objects {
namespace {

using namespace ar;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits followed by nothing but blanks, as every numeric header field is written.
// At most 15 digits reach here, so the value fits.
std::uint64_t DecimalField(std::string_view field) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < field.size() && IsDigit(field[i]); ++i) value = value * 10 + static_cast<std::uint64_t>(field[i] - '0');
  if (i == 0 || field.find_first_not_of(' ', i) != std::string_view::npos) throw ERR_OBJECT_READ;
  return value;
}

std::string_view TrimBlanks(std::string_view name) {
  const std::size_t last = name.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : name.substr(0, last + 1);
}

class ArchiveWalk {
 public:
  ArchiveWalk(FileHandle file, std::uint32_t size) : file_(file), archive_{0, size} {}

  std::optional<IdNumbers> Run() {
    std::uint64_t at = kMagic.size();
    while (at != archive_.size) {
      std::uint8_t header[kHeaderSize];
      ReadAt(file_, archive_, static_cast<std::uint32_t>(at), header, kHeaderSize);
      at = Member(std::string_view(reinterpret_cast<const char*>(header), kHeaderSize),
                  static_cast<std::uint32_t>(at) + kHeaderSize);
    }
    return ids_;
  }

 private:
  // Handles the member whose data begins at `dataAt` and returns where the next header is.
  std::uint64_t Member(std::string_view header, std::uint32_t dataAt) {
    if (header.substr(kEndAt) != kHeaderEnd) throw ERR_OBJECT_READ;
    const std::uint64_t size = DecimalField(header.substr(kSizeAt, kSizeWidth));
    if (size > archive_.size - dataAt) throw ERR_OBJECT_READ;
    Named(TrimBlanks(header.substr(kNameAt, kNameWidth)), Window{dataAt, static_cast<std::uint32_t>(size)});
    // The padding byte of an odd-sized member is part of the archive, the last member's too: a
    // next header past the end fails to be read.
    return dataAt + size + (size & 1);
  }

  void Named(std::string_view name, Window data) {
    if (name == kGnuSymbols || name == kGnuSymbols64 || name.starts_with(kBsdSymbols)) return;
    if (name == kGnuLongNames) {
      longNamesSize_ = data.size;
      return;
    }
    if (name.size() > 1 && name[0] == '/') {
      // The offset of a GNU long name must lie inside a table that came before it.
      const std::uint64_t offset = DecimalField(name.substr(1));
      if (!longNamesSize_ || offset >= *longNamesSize_) throw ERR_OBJECT_READ;
    } else if (name.starts_with(kBsdLongName)) {
      const std::uint64_t length = DecimalField(name.substr(kBsdLongName.size()));
      if (length > data.size) throw ERR_OBJECT_READ;
      if (IsBsdSymbolTable(data, static_cast<std::uint32_t>(length))) return;
      data.base += static_cast<std::uint32_t>(length);
      data.size -= static_cast<std::uint32_t>(length);
    }
    Object(data);
  }

  bool IsBsdSymbolTable(const Window& data, std::uint32_t nameLength) const {
    if (nameLength < kBsdSymbols.size()) return false;
    char name[kBsdSymbols.size()];
    ReadAt(file_, data, 0, name, sizeof name);
    return std::string_view(name, sizeof name) == kBsdSymbols;
  }

  // A member too short for a signature is no object.
  void Object(const Window& data) {
    std::uint8_t signature[4];
    if (data.size < sizeof signature) return;
    ReadAt(file_, data, 0, signature, sizeof signature);
    std::optional<IdNumbers> found = ReadIdsBySignature(file_, signature, data);
    if (!found) return;
    if (!ids_) ids_.emplace();
    ids_->Append(*found);
  }

  FileHandle file_;
  Window archive_;
  std::optional<std::uint32_t> longNamesSize_;
  std::optional<IdNumbers> ids_;
};

}  // namespace

std::optional<IdNumbers> ReadArchiveIds(FileHandle file, std::uint64_t fileSize) {
  // Members are sought with 32-bit offsets, as the objects in them are.
  if (fileSize > std::numeric_limits<std::uint32_t>::max()) throw ERR_OBJECT_READ;
  return ArchiveWalk(file, static_cast<std::uint32_t>(fileSize)).Run();
}

}  // namespace objects

std::optional<objects::IdNumbers> ReadReservedIds(const char* path) {
  ScopedFile file(Files().OpenForRead(path, /*sequential=*/false));
  if (!file.is_open()) throw ERR_OPEN;
  FileInfo info;
  if (!Files().GetFileInfo(file.get(), &info)) throw ERR_OBJECT_READ;
  char lead[objects::ar::kMagic.size()];
  const auto leadSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(info.size, sizeof lead));
  objects::ReadExactly(file.get(), lead, leadSize);
  if (std::string_view(lead, leadSize) == objects::ar::kMagic) {
    return objects::ReadArchiveIds(file.get(), info.size);
  }
  std::uint8_t signature[4];
  if (leadSize < sizeof signature) return std::nullopt;
  std::memcpy(signature, lead, sizeof signature);
  return ReadIdsBySignature(file.get(), signature);
}

}  // namespace velomark
