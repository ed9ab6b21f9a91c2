// A file system held in memory (files as byte strings), so that fuzzers and tests run the file
// code at full speed without touching the disk.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace velomark::testing {

class MemoryFileSystem final : public FileSystem {
 public:
  // Files by full path; there are no folders, any path names a file.
  void Put(const std::string& path, std::string bytes);
  bool Exists(const std::string& path) const { return files_.count(path) != 0; }
  // The file's bytes; empty when there is no such file.
  std::string Get(const std::string& path) const;
  // Paths of every file, sorted.
  std::vector<std::string> List() const;
  // Handles not yet closed.
  std::size_t OpenCount() const { return open_.size(); }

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

 private:
  // The file itself, which stays with its open handles when it is moved or deleted, as on POSIX.
  struct Node {
    std::string bytes;
    std::int64_t written = 0;
  };
  struct Open {
    std::shared_ptr<Node> node;
    std::uint32_t position = 0;
    bool writable = false;
  };

  Open* Find(FileHandle file);
  static FileInfo InfoOf(const Node& node);
  FileHandle Add(std::shared_ptr<Node> node, bool writable);

  std::map<std::string, std::shared_ptr<Node>> files_;
  std::map<FileHandle, Open> open_;
  FileHandle nextHandle_ = 3;
  std::int64_t clock_ = 0;
  unsigned nextTemp_ = 1;
};

}  // namespace velomark::testing
