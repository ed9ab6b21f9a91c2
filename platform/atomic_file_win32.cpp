// The calls behind the atomic writer on Windows: CREATE_NEW on the wide name, FlushFileBuffers,
// and a move that replaces the target and returns only once it is on disk.
#include <windows.h>

#include "platform/atomic_file_os.h"
#include "platform/long_path_win32.h"
#include "platform/native_path.h"

namespace velomark::atomic_file_os {
namespace {

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

FileHandle Create(const std::filesystem::path& name, DWORD disposition, DWORD share) {
  HANDLE h = ::CreateFileW(LongPath(name.native()).c_str(), GENERIC_WRITE, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(h);
}

}  // namespace

FileHandle CreateNew(const std::filesystem::path& name, bool& taken) {
  const FileHandle file = Create(name, CREATE_NEW, FILE_SHARE_READ);
  const DWORD error = file == kNoFile ? ::GetLastError() : ERROR_SUCCESS;
  taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
  return file;
}

// Shared as the C library's fopen shares a file, so that the log reads as before while it is open.
FileHandle CreateLog(const std::filesystem::path& name) {
  return Create(name, CREATE_NEW, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

bool WriteAll(FileHandle file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() < (1u << 30) ? static_cast<DWORD>(bytes.size()) : (1u << 30);
    DWORD done = 0;
    if (!::WriteFile(AsHandle(file), bytes.data(), chunk, &done, nullptr) || done == 0) return false;
    bytes.remove_prefix(done);
  }
  return true;
}

bool FlushToDisk(FileHandle file) { return ::FlushFileBuffers(AsHandle(file)) != FALSE; }

bool Close(FileHandle file) { return ::CloseHandle(AsHandle(file)) != FALSE; }

// The target keeps the name its folder lists, however it was typed: a move onto a file spelt in
// another case would give it the new spelling.
bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::wstring target = LongPath(DiskSpelling(SystemNormal(to).native()));
  return ::MoveFileExW(LongPath(from.native()).c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

// A move with MOVEFILE_WRITE_THROUGH has reached the disk when it returns.
void FlushFolder(const std::filesystem::path&) {}

void Remove(const std::filesystem::path& name) { ::DeleteFileW(LongPath(name.native()).c_str()); }

namespace {

// A reparse point (a symlink or a junction) is not followed; nor is anything but a plain file read.
Entry EntryOf(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0
             ? Entry::kRegular
             : Entry::kOther;
}

}  // namespace

Entry EntryAt(const std::filesystem::path& name) {
  const DWORD attributes = ::GetFileAttributesW(LongPath(name.native()).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return EntryOf(attributes);
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Entry::kNone : Entry::kUnknown;
}

FileHandle OpenRegular(const std::filesystem::path& name, Entry& entry, std::uint64_t& size) {
  HANDLE h = ::CreateFileW(LongPath(name.native()).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    entry = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Entry::kNone
            : error == ERROR_ACCESS_DENIED &&
                    ::GetFileAttributesW(LongPath(name.native()).c_str()) != INVALID_FILE_ATTRIBUTES &&
                    EntryOf(::GetFileAttributesW(LongPath(name.native()).c_str())) == Entry::kOther
                ? Entry::kOther
                : Entry::kUnknown;
    return kNoFile;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info) || EntryOf(info.dwFileAttributes) != Entry::kRegular ||
      ::GetFileType(h) != FILE_TYPE_DISK) {
    entry = Entry::kOther;
    ::CloseHandle(h);
    return kNoFile;
  }
  entry = Entry::kRegular;
  size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return reinterpret_cast<FileHandle>(h);
}

long long ReadSome(FileHandle file, char* buffer, std::size_t size) {
  DWORD done = 0;
  const DWORD chunk = size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30);
  if (!::ReadFile(AsHandle(file), buffer, chunk, &done, nullptr)) return -1;
  return done;
}

}  // namespace velomark::atomic_file_os
