// Win32 file operations, exactly the calls the build step is specified against.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/file.h"

namespace velomark {
namespace {

// A FILETIME counts 100 ns ticks; one made into a FileTime and back is the same.
FileTime TimeOf(const FILETIME& t) {
  const std::uint64_t ticks = (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
  return {static_cast<std::int64_t>(ticks / 10000000), static_cast<std::int64_t>(ticks % 10000000) * 100};
}

FILETIME FiletimeOf(const FileTime& time) {
  const auto ticks = static_cast<std::uint64_t>(Ticks100ns(time));
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

int CompareFileTimes(const FileTime& a, const FileTime& b) {
  const FILETIME fa = FiletimeOf(a), fb = FiletimeOf(b);
  return ::CompareFileTime(&fa, &fb);
}

bool IsAbsoluteLocation(const wchar_t* location) { return wcsstr(location, L":\\") != nullptr; }

namespace {

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle FromHandle(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(h);
}

class Win32FileSystem final : public FileSystem {
 public:
  FileHandle OpenForRead(const char* path, bool sequential) override {
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0);
    return FromHandle(::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr));
  }
  FileHandle CreateForWrite(const char* path) override {
    return FromHandle(::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  bool Read(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* done) override {
    DWORD n = 0;
    BOOL ok = ::ReadFile(AsHandle(file), buffer, size, &n, nullptr);
    *done = ok ? n : 0;
    return ok != FALSE;
  }
  bool Write(FileHandle file, const void* data, std::uint32_t size, std::uint32_t* done) override {
    DWORD n = 0;
    BOOL ok = ::WriteFile(AsHandle(file), data, size, &n, nullptr);
    *done = n;
    return ok != FALSE;
  }
  bool Seek(FileHandle file, std::uint32_t offset) override {
    // Offsets above 2 GiB need the high word so they are not taken as negative.
    LONG high = 0;
    DWORD r = ::SetFilePointer(AsHandle(file), static_cast<LONG>(offset), &high, FILE_BEGIN);
    return !(r == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR);
  }
  bool Flush(FileHandle file) override { return ::FlushFileBuffers(AsHandle(file)) != FALSE; }
  bool Close(FileHandle file) override { return ::CloseHandle(AsHandle(file)) != FALSE; }
  FileHandle CreateTempFile(char* name, const char* prefix, TempNameSink* announce) override {
    // A path without a folder means the current directory, which the call wants spelt out.
    char dir[kMaxPath];
    std::snprintf(dir, sizeof dir, "%s", name[0] == '\0' ? "." : name);
    if (!announce) {
      if (!::GetTempFileNameA(dir, prefix, 0, name)) return kNoFile;
      FileHandle file = CreateForWrite(name);
      if (file == kNoFile) ::DeleteFileA(name);
      return file;
    }
    // A name that is announced before it exists: the call only forms it, CREATE_NEW makes it.
    for (unsigned attempt = 0; attempt < 65535; ++attempt) {
      UINT unique = static_cast<UINT>((::GetTickCount() + attempt * 7919u) % 0xFFFFu) + 1;
      if (!::GetTempFileNameA(dir, prefix, unique, name)) return kNoFile;
      announce->WillCreate(name);
      HANDLE h = ::CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) return reinterpret_cast<FileHandle>(h);
      if (::GetLastError() != ERROR_FILE_EXISTS) return kNoFile;
    }
    return kNoFile;
  }
  bool CopyPermissions(const char*, FileHandle) override { return true; }
  bool MoveReplacing(const char* from, const char* to) override {
    return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != FALSE;
  }
  bool Move(const char* from, const char* to) override { return ::MoveFileA(from, to) != FALSE; }
  bool Delete(const char* path) override { return ::DeleteFileA(path) != FALSE; }
  bool GetLastWriteTime(const char* path, FileTime* time) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    *time = TimeOf(data.ftLastWriteTime);
    return true;
  }
  bool GetFileInfo(FileHandle file, FileInfo* info) override {
    BY_HANDLE_FILE_INFORMATION data;
    if (!::GetFileInformationByHandle(AsHandle(file), &data)) return false;
    *info = InfoOf(data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime, data.dwFileAttributes);
    return true;
  }
  bool GetPathInfo(const char* path, FileInfo* info) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    *info = InfoOf(data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime, data.dwFileAttributes);
    return true;
  }

 private:
  static FileInfo InfoOf(DWORD sizeHigh, DWORD sizeLow, const FILETIME& written, DWORD attributes) {
    return {(std::uint64_t{sizeHigh} << 32) | sizeLow, TimeOf(written), (attributes & FILE_ATTRIBUTE_READONLY) != 0};
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static Win32FileSystem fs;
  return fs;
}

}  // namespace velomark
