// Win32 file operations, exactly the calls the build step is specified against.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/long_path_win32.h"
#include "platform/native_path.h"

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
FileHandle FromHandle(HANDLE h) { return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(h); }

// The calls on open files, which both file systems share.
class HandleCalls : public FileSystem {
 public:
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
  bool CopyPermissions(const char*, FileHandle) override { return true; }
  bool GetFileInfo(FileHandle file, FileInfo* info) override {
    BY_HANDLE_FILE_INFORMATION data;
    if (!::GetFileInformationByHandle(AsHandle(file), &data)) return false;
    *info = InfoOf(data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime, data.dwFileAttributes);
    return true;
  }

 protected:
  static FileInfo InfoOf(DWORD sizeHigh, DWORD sizeLow, const FILETIME& written, DWORD attributes) {
    return {(std::uint64_t{sizeHigh} << 32) | sizeLow, TimeOf(written), (attributes & FILE_ATTRIBUTE_READONLY) != 0};
  }
  static FileInfo InfoOf(const WIN32_FILE_ATTRIBUTE_DATA& data) {
    return InfoOf(data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime, data.dwFileAttributes);
  }
  static constexpr DWORD kWriteFlags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL;
  static DWORD ReadFlags(bool sequential) {
    return FILE_ATTRIBUTE_NORMAL | (sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0);
  }
  static FileHandle Made(HANDLE h) { return FromHandle(h); }
  // The n-th candidate of a temporary name's unique part, never 0, which asks the system for one.
  static UINT Unique(unsigned attempt) { return static_cast<UINT>((::GetTickCount() + attempt * 7919u) % 0xFFFFu) + 1; }
};

// The narrow calls in the system's code page, which is what the DLL's host hands it.
class Win32FileSystem final : public HandleCalls {
 public:
  FileHandle OpenForRead(const char* path, bool sequential) override {
    return Made(
        ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, ReadFlags(sequential), nullptr));
  }
  FileHandle CreateForWrite(const char* path) override {
    return Made(::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, kWriteFlags, nullptr));
  }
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
      if (!::GetTempFileNameA(dir, prefix, Unique(attempt), name)) return kNoFile;
      announce->WillCreate(name);
      HANDLE h = ::CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, kWriteFlags, nullptr);
      if (h != INVALID_HANDLE_VALUE) return Made(h);
      if (::GetLastError() != ERROR_FILE_EXISTS) return kNoFile;
    }
    return kNoFile;
  }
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
  bool GetPathInfo(const char* path, FileInfo* info) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    *info = InfoOf(data);
    return true;
  }
};

// The command's: UTF-8 paths through the wide calls, with "\\?\" where a path is long, so that
// every name Windows holds, at any depth, opens.
class WideFileSystem final : public HandleCalls {
 public:
  // 32,767 UTF-16 units, each of them three bytes of UTF-8 at most.
  std::size_t MaxPath() const override { return 3 * 32767 + 1; }
  bool PathsInUtf8() const override { return true; }
  FileHandle OpenForRead(const char* path, bool sequential) override {
    return Made(::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              ReadFlags(sequential), nullptr));
  }
  FileHandle CreateForWrite(const char* path) override {
    return Made(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, kWriteFlags,
                              nullptr));
  }
  // Named as the system's call names them ("mex" and four hexadecimal digits, ".tmp"), but by
  // CREATE_NEW, since that call takes no folder longer than MAX_PATH.
  FileHandle CreateTempFile(char* name, const char* prefix, TempNameSink* announce) override {
    const std::string dir = name[0] == '\0' ? std::string(".\\") : std::string(name);
    const std::string lead = std::string(prefix).substr(0, 3);
    for (unsigned attempt = 0; attempt < 65535; ++attempt) {
      char unique[8];
      std::snprintf(unique, sizeof unique, "%04x", static_cast<unsigned>(Unique(attempt)));
      const std::string candidate = dir + lead + unique + ".tmp";
      if (candidate.size() >= MaxPath()) return kNoFile;
      std::memcpy(name, candidate.c_str(), candidate.size() + 1);
      if (announce) announce->WillCreate(name);
      HANDLE h =
          ::CreateFileW(Wide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, kWriteFlags, nullptr);
      if (h != INVALID_HANDLE_VALUE) return Made(h);
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return kNoFile;
    }
    return kNoFile;
  }
  bool MoveReplacing(const char* from, const char* to) override {
    return ::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  }
  bool Move(const char* from, const char* to) override {
    return ::MoveFileW(Wide(from).c_str(), Wide(to).c_str()) != FALSE;
  }
  bool Delete(const char* path) override { return ::DeleteFileW(Wide(path).c_str()) != FALSE; }
  bool GetLastWriteTime(const char* path, FileTime* time) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return false;
    *time = TimeOf(data.ftLastWriteTime);
    return true;
  }
  bool GetPathInfo(const char* path, FileInfo* info) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return false;
    *info = InfoOf(data);
    return true;
  }

 private:
  static std::wstring Wide(const char* path) { return LongPath(PathFromUtf8(path)); }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static Win32FileSystem fs;
  return fs;
}

FileSystem& CommandFileSystem() {
  static WideFileSystem fs;
  return fs;
}

}  // namespace velomark
