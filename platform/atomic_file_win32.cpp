// The calls behind the atomic writer on Windows: CREATE_NEW on the wide name, FlushFileBuffers,
// and a move that replaces the target and returns only once it is on disk.
#include <windows.h>

#include "platform/atomic_file_os.h"

namespace velomark::atomic_file_os {
namespace {

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

FileHandle Create(const std::filesystem::path& name, DWORD disposition, DWORD share) {
  HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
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
FileHandle CreateOrEmpty(const std::filesystem::path& name) {
  return Create(name, CREATE_ALWAYS, FILE_SHARE_READ | FILE_SHARE_WRITE);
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

bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

// A move with MOVEFILE_WRITE_THROUGH has reached the disk when it returns.
void FlushFolderOf(const std::filesystem::path&) {}

void Remove(const std::filesystem::path& name) { ::DeleteFileW(name.c_str()); }


}  // namespace velomark::atomic_file_os
