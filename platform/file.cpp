// Selection of the file system in use.
#include "platform/file.h"

namespace velomark {
namespace {
FileSystem* g_files = nullptr;
}

std::int64_t Ticks100ns(const FileTime& time) {
  // Counted unsigned: a FILETIME may hold 2^63 ticks or more, which come back as the same 64 bits.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.seconds) * 10000000u +
                                   static_cast<std::uint64_t>(time.nanoseconds / 100));
}

bool SameFileState(const FileInfo& a, const FileInfo& b) {
  return a.size == b.size && CompareFileTimes(a.lastWrite, b.lastWrite) == 0;
}

FileHandle FileSystem::OpenWithInfo(const char* path, bool sequential, FileInfo* info) {
  FileHandle file = OpenForRead(path, sequential);
  if (file != kNoFile && !GetFileInfo(file, info)) {
    Close(file);
    return kNoFile;
  }
  return file;
}

FileSystem& Files() { return g_files ? *g_files : SystemFileSystem(); }

FileSystem* SetFileSystem(FileSystem* fs) {
  FileSystem* old = g_files;
  g_files = fs;
  return old;
}

}  // namespace velomark
