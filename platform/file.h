// File operations of the build step, behind one interface so that tests can make any of them fail.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#ifndef _WIN32
#include <climits>
#endif

namespace velomark {

// A HANDLE on Windows, a descriptor elsewhere; kNoFile when nothing is open.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// Path buffers hold one path and its terminating NUL.
#ifdef _WIN32
inline constexpr std::size_t kMaxPath = 260;
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr std::size_t kMaxPath = PATH_MAX;
inline constexpr char kPathSeparator = '/';
#endif

// A last-write time at the file system's full resolution, counted from the file system's own
// epoch (1970 on POSIX, 1601 on Windows, where it holds the 100 ns ticks of a FILETIME exactly).
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;  // 0 to 999999999
};

// Negative, zero or positive, as the earlier, equal or later of the two.
int CompareFileTimes(const FileTime& a, const FileTime& b);

// The time in 100 ns ticks, the finest that both platforms keep.
std::int64_t Ticks100ns(const FileTime& time);

// What the replacement of a file needs to know of it: its size in full (4 GiB and more
// included), its last-write time, and whether its owner may write it.
struct FileInfo {
  std::uint64_t size = 0;
  FileTime lastWrite;
  bool readOnly = false;  // no owner write bit on POSIX, the read-only attribute on Windows
  // On POSIX, the change time in nanoseconds and the inode; 0 elsewhere.
  std::int64_t changed = 0;
  std::uint64_t inode = 0;
};

// True when size and last-write time are the same: the text has not been saved again since.
bool SameFileState(const FileInfo& a, const FileInfo& b);

// True when a host location names a file by its absolute path.
bool IsAbsoluteLocation(const wchar_t* location);

// Told the name of a temporary file before the file exists, so that a run killed in between
// leaves no copy that its journal does not name. Throws to stop the creation.
class TempNameSink {
 public:
  virtual void WillCreate(const char* name) = 0;

 protected:
  ~TempNameSink() = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Read access, others may read but not write; kNoFile on failure.
  virtual FileHandle OpenForRead(const char* path, bool sequential) = 0;
  // Creates or truncates; others may read; kNoFile on failure.
  virtual FileHandle CreateForWrite(const char* path) = 0;
  // Both report the bytes moved; a short write is the caller's to judge.
  virtual bool Read(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* done) = 0;
  virtual bool Write(FileHandle file, const void* data, std::uint32_t size, std::uint32_t* done) = 0;
  virtual bool Seek(FileHandle file, std::uint32_t offset) = 0;
  virtual bool Flush(FileHandle file) = 0;
  virtual bool Close(FileHandle file) = 0;
  // The longest path, its NUL included, that the calls take and a path buffer must hold.
  virtual std::size_t MaxPath() const { return kMaxPath; }
  // Whether its paths are UTF-8 rather than the system's code page (Windows), which decides how
  // their text is taken apart.
  virtual bool PathsInUtf8() const { return false; }
  // Makes a new empty file named from `prefix` in the directory that `name` holds, puts its path
  // into `name` (MaxPath() bytes) and returns it open for writing, others may read. Never replaces
  // or follows an existing name; readable by its owner only until CopyPermissions. On failure
  // kNoFile, and no file is left.
  // `announce`, when given, is told each name before a file is created under it.
  virtual FileHandle CreateTempFile(char* name, const char* prefix, TempNameSink* announce) = 0;
  FileHandle CreateTempFile(char* name, const char* prefix) { return CreateTempFile(name, prefix, nullptr); }
  // Gives the open file `to` the permission bits of `from`, and its owner and group where the
  // process may (that part is best effort).
  virtual bool CopyPermissions(const char* from, FileHandle to) = 0;
  virtual bool MoveReplacing(const char* from, const char* to) = 0;
  virtual bool Move(const char* from, const char* to) = 0;
  virtual bool Delete(const char* path) = 0;
  virtual bool GetLastWriteTime(const char* path, FileTime* time) = 0;
  virtual bool GetFileInfo(FileHandle file, FileInfo* info) = 0;
  virtual bool GetPathInfo(const char* path, FileInfo* info) = 0;

  // Puts every one of `files` on disk with one wait where the system can (on Linux one syncfs for
  // each file system they are on, which also reports any failure since they were opened). False
  // where it cannot, or something failed: then each is to be flushed on its own.
  virtual bool FlushTogether(const std::vector<FileHandle>&) { return false; }
  // OpenForRead and GetFileInfo in one, with no more calls than the system needs.
  virtual FileHandle OpenWithInfo(const char* path, bool sequential, FileInfo* info);
  // Maps the first `size` bytes of an open file read-only; nullptr where the file system does not
  // map, or cannot. A read past the end of a file cut short while mapped ends the process with
  // SIGBUS; the caller checks afterwards that the size is still the one it mapped.
  virtual const void* Map(FileHandle, std::uint64_t) { return nullptr; }
  virtual void Unmap(const void*, std::uint64_t) {}
  // The first `bytes` of a mapping will not be read again: their memory may go, and a read there
  // would map them anew. Returns how many bytes went, a number of whole pages.
  virtual std::uint64_t Forget(const void*, std::uint64_t) { return 0; }
};

// The operating system's file system.
FileSystem& SystemFileSystem();

// The file system of the command: the system's, but on Windows one whose paths are UTF-8 and
// whose calls are the wide ones, so that any name of any length can be opened. The DLL keeps the
// system's narrow calls.
FileSystem& CommandFileSystem();

// The file system that the build step uses; the system's unless a test has put another in place.
FileSystem& Files();
// Puts `fs` in place (nullptr restores the system's) and returns what it replaced, in the same
// terms, so that handing the result back restores the earlier state.
FileSystem* SetFileSystem(FileSystem* fs);

// Closes the file when it goes out of scope.
class ScopedFile {
 public:
  ScopedFile() = default;
  explicit ScopedFile(FileHandle file) : file_(file) {}
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  ~ScopedFile() { Close(); }

  FileHandle get() const { return file_; }
  bool is_open() const { return file_ != kNoFile; }
  void reset(FileHandle file) {
    Close();
    file_ = file;
  }
  void Close() {
    if (file_ != kNoFile) Files().Close(file_);
    file_ = kNoFile;
  }
  // Gives up ownership without closing.
  FileHandle release() {
    FileHandle file = file_;
    file_ = kNoFile;
    return file;
  }

 private:
  FileHandle file_ = kNoFile;
};

// Holds a mapping of an open file (if the file system gave one) and releases it when it goes out
// of scope.
class ScopedMapping {
 public:
  ScopedMapping(FileHandle file, std::uint64_t size) : view_(Files().Map(file, size)), size_(size) {}
  ScopedMapping(const ScopedMapping&) = delete;
  ScopedMapping& operator=(const ScopedMapping&) = delete;
  ~ScopedMapping() { Release(); }

  const char* data() const { return static_cast<const char*>(view_); }
  // The mapping's first `bytes` will not be read again (FileSystem::Forget); returns how many went.
  std::uint64_t Forget(std::uint64_t bytes) { return view_ ? Files().Forget(view_, std::min(bytes, size_)) : 0; }
  void Release() {
    if (view_) Files().Unmap(view_, size_);
    view_ = nullptr;
  }

 private:
  const void* view_;
  std::uint64_t size_;
};

}  // namespace velomark
