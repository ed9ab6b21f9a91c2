// A file system that passes every call to the real one except the one a test chooses to fail.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace velomark::testing {

enum class FileOp {
  kOpenForRead,
  kCreateForWrite,
  kRead,
  kWrite,
  kSeek,
  kFlush,
  kClose,
  kCreateTempFile,
  kCopyPermissions,
  kMoveReplacing,
  kMove,
  kDelete,
  kGetLastWriteTime,
  kGetFileInfo,
  kGetPathInfo,
  kMap,
};

const char* FileOpName(FileOp op);

class FaultyFileSystem final : public FileSystem {
 public:
  // Fails the n-th call (counting from 1) over all operations; 0 fails none.
  int fail_at = 0;
  // When the failing call is a write: deliver half the bytes and report success.
  bool short_write = false;
  // When the failing call is a read: the file ends early there (no bytes, success).
  bool short_read = false;
  // Fail every delete as well, so that the clean-up after the chosen failure fails too.
  bool fail_deletes = false;
  // Fail every move that does not replace, as a file system that refuses new names would.
  bool fail_moves = false;
  // Operations seen, in order.
  std::vector<FileOp> log;
  // Set once the chosen call has been failed.
  bool failed = false;
  FileOp failed_op = FileOp::kOpenForRead;
  // Called before each operation, with its number: lets a test change files at a chosen moment.
  std::function<void(FileOp, int)> before_call;
  // Called after each mapping that the real file system made: lets a test cut the file short
  // under it.
  std::function<void()> after_map;

  FileHandle OpenForRead(const char* path, bool sequential) override;
  FileHandle CreateForWrite(const char* path) override;
  bool Read(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* done) override;
  bool Write(FileHandle file, const void* data, std::uint32_t size, std::uint32_t* done) override;
  bool Seek(FileHandle file, std::uint32_t offset) override;
  bool Flush(FileHandle file) override;
  bool Close(FileHandle file) override;
  using FileSystem::CreateTempFile;
  FileHandle CreateTempFile(char* name, const char* prefix, TempNameSink* announce) override;
  bool CopyPermissions(const char* from, FileHandle to) override;
  bool MoveReplacing(const char* from, const char* to) override;
  bool Move(const char* from, const char* to) override;
  bool Delete(const char* path) override;
  bool GetLastWriteTime(const char* path, FileTime* time) override;
  bool GetFileInfo(FileHandle file, FileInfo* info) override;
  bool GetPathInfo(const char* path, FileInfo* info) override;
  const void* Map(FileHandle file, std::uint64_t size) override;
  void Unmap(const void* view, std::uint64_t size) override;
  std::uint64_t Forget(const void* view, std::uint64_t bytes) override;

 private:
  bool Fails(FileOp op);
  FileSystem& real_ = SystemFileSystem();
};

// Puts a file system in place for one scope.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem* fs) : old_(SetFileSystem(fs)) {}
  ~ScopedFileSystem() { SetFileSystem(old_); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* old_;
};

}  // namespace velomark::testing
