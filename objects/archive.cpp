// Walks the members of an `ar` archive: 60-byte headers with decimal sizes, members 2-byte
// aligned, GNU long names ("//" table, "/<offset>") and BSD ones ("#1/<length>" in front of the
// data). Every length is checked against the file's size before anything is read. A thin
// archive's members are read from the files that they name.
#include "objects/archive.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

#include "objects/archive_format.h"
#include "objects/harvest.h"
#include "base/error_code.h"
#include "platform/file.h"
#include "platform/path.h"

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

std::string_view WithoutSlash(std::string_view name) {
  if (name.ends_with('/')) name.remove_suffix(1);
  return name;
}

bool IsSymbolTable(std::string_view name) {
  return name == kGnuSymbols || name == kGnuSymbols64 || name.starts_with(kBsdSymbols);
}

// A thin archive's member path is relative to the archive's folder unless it is absolute.
std::string PathBeside(const char* archive, const std::string& member) {
  const bool absolute =
      member.starts_with('/') ||
      (kPathSeparator != '/' && (member.starts_with(kPathSeparator) || (member.size() > 1 && member[1] == ':')));
  if (absolute) return member;
  // Windows takes both separators; '/' is never the trail byte of a double-byte character.
  const char* separator = LastSeparator(archive);
  const char* slash = std::strrchr(archive, '/');
  if (!separator || (slash && slash > separator)) separator = slash;
  return separator ? std::string(archive, separator + 1) + member : member;
}

// Reads the object in `window` as ReadIdsBySignature does, every ELF object included: these are the
// command's reads alone.
std::optional<IdNumbers> ReadObjectIn(FileHandle file, const std::uint8_t (&signature)[4], const Window& window) {
  return ReadIdsBySignature(file, signature, window, ElfReach::kEveryElf);
}

std::optional<IdNumbers> ReadFileIds(const char* path, bool thinToo, ReserveFailure& failure);

class ArchiveWalk {
 public:
  // `thinPath` is the path of a thin archive, nullptr for a regular one.
  ArchiveWalk(FileHandle file, std::uint32_t size, const char* thinPath, ReserveFailure& failure)
      : file_(file), archive_{0, size}, thinPath_(thinPath), failure_(failure) {}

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
    const std::string_view name = TrimBlanks(header.substr(kNameAt, kNameWidth));
    // A thin archive holds its tables alone; a member's size is that of its own file.
    if (thinPath_ && name != kGnuLongNames && !IsSymbolTable(name)) {
      ThinMember(name);
      return dataAt;
    }
    if (size > archive_.size - dataAt) throw ERR_OBJECT_READ;
    Named(name, Window{dataAt, static_cast<std::uint32_t>(size)});
    // The padding byte of an odd-sized member is part of the archive, the last member's too: a
    // next header past the end fails to be read.
    return dataAt + size + (size & 1);
  }

  void Named(std::string_view name, Window data) {
    if (IsSymbolTable(name)) return;
    if (name == kGnuLongNames) {
      longNames_ = data;
      return;
    }
    const std::uint32_t dataAt = data.base;
    if (name.size() > 1 && name[0] == '/') {
      // The offset of a GNU long name must lie inside a table that came before it.
      const std::uint64_t offset = DecimalField(name.substr(1));
      if (!longNames_ || offset >= longNames_->size) throw ERR_OBJECT_READ;
    } else if (name.starts_with(kBsdLongName)) {
      const std::uint64_t length = DecimalField(name.substr(kBsdLongName.size()));
      if (length > data.size) throw ERR_OBJECT_READ;
      if (IsBsdSymbolTable(data, static_cast<std::uint32_t>(length))) return;
      data.base += static_cast<std::uint32_t>(length);
      data.size -= static_cast<std::uint32_t>(length);
    }
    try {
      Object(data);
    } catch (ERROR_CODE) {
      failure_.member = MemberName(name, dataAt);
      throw;
    }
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
    Add(ReadObjectIn(file_, signature, data));
  }

  // A thin archive's member, read from its path.
  void ThinMember(std::string_view field) {
    std::string recorded(WithoutSlash(field));
    if (field.size() > 1 && field[0] == '/') {
      const std::string_view number = field.substr(1);
      // "/<offset>:<at>" is a member of a regular archive, which is read whole.
      const std::size_t colon = number.find(':');
      if (colon != std::string_view::npos) DecimalField(number.substr(colon + 1));
      recorded = LongName(DecimalField(number.substr(0, colon)));
    }
    if (recorded.empty()) throw ERR_OBJECT_READ;
    // Each file is read once, though a regular archive is named once for each of its members.
    if (!read_.insert(recorded).second) return;
    const std::string path = PathBeside(thinPath_, recorded);
    try {
      Add(ReadFileIds(path.c_str(), /*thinToo=*/false, failure_));
    } catch (ERROR_CODE) {
      failure_.member = failure_.member.empty() ? path : path + "(" + failure_.member + ")";
      throw;
    }
  }

  // The entry at `offset` of the long-name table, which is read once: up to its line end, without
  // the '/' that GNU puts behind every name.
  std::string LongName(std::uint64_t offset) {
    if (!longNames_ || offset >= longNames_->size) throw ERR_OBJECT_READ;
    if (!longNameBytes_) longNameBytes_ = ReadTable(file_, *longNames_, 0, longNames_->size);
    std::string_view entry(reinterpret_cast<const char*>(longNameBytes_->data()) + offset, longNames_->size - offset);
    return std::string(WithoutSlash(entry.substr(0, entry.find('\n'))));
  }

  // A regular archive's member name as `ar t` shows it, for a message: the header's field where
  // the name cannot be read.
  std::string MemberName(std::string_view field, std::uint32_t dataAt) {
    try {
      if (field.size() > 1 && field[0] == '/') return LongName(DecimalField(field.substr(1)));
      if (field.starts_with(kBsdLongName)) {
        const auto length = static_cast<std::uint32_t>(DecimalField(field.substr(kBsdLongName.size())));
        const std::vector<std::uint8_t> bytes = ReadTable(file_, archive_, dataAt, length);
        // The name is padded with NULs.
        const std::string name(bytes.begin(), bytes.end());
        return name.substr(0, name.find('\0'));
      }
    } catch (ERROR_CODE) {
    }
    return std::string(WithoutSlash(field));
  }

  void Add(const std::optional<IdNumbers>& found) {
    if (!found) return;
    if (!ids_) ids_.emplace();
    ids_->Append(*found);
  }

  FileHandle file_;
  Window archive_;
  const char* thinPath_;
  ReserveFailure& failure_;
  std::optional<Window> longNames_;
  std::optional<std::vector<std::uint8_t>> longNameBytes_;
  std::set<std::string> read_;
  std::optional<IdNumbers> ids_;
};

// An object, a regular archive, or where `thinToo` allows a thin one.
std::optional<IdNumbers> ReadFileIds(const char* path, bool thinToo, ReserveFailure& failure) {
  ScopedFile file(Files().OpenForRead(path, /*sequential=*/false));
  if (!file.is_open()) throw ERR_OPEN;
  FileInfo info;
  if (!Files().GetFileInfo(file.get(), &info)) throw ERR_OBJECT_READ;
  char lead[kMagic.size()];
  const auto leadSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(info.size, sizeof lead));
  ReadExactly(file.get(), lead, leadSize);
  const std::string_view magic(lead, leadSize);
  const bool thin = thinToo && magic == kThinMagic;
  if (magic == kMagic || thin) {
    // Members are sought with 32-bit offsets, as the objects in them are.
    if (info.size > std::numeric_limits<std::uint32_t>::max()) throw ERR_OBJECT_READ;
    return ArchiveWalk(file.get(), static_cast<std::uint32_t>(info.size), thin ? path : nullptr, failure).Run();
  }
  std::uint8_t signature[4];
  if (leadSize < sizeof signature) return std::nullopt;
  std::memcpy(signature, lead, sizeof signature);
  return ReadObjectIn(file.get(), signature, {});
}

}  // namespace
}  // namespace objects

std::optional<objects::IdNumbers> ReadReservedIds(const char* path, objects::ReserveFailure* failure) {
  objects::ReserveFailure untold;
  return objects::ReadFileIds(path, /*thinToo=*/true, failure ? *failure : untold);
}

}  // namespace velomark
