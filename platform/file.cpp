// Selection of the file system in use.
#include "platform/file.h"

namespace velomark {
namespace {
FileSystem* g_files = nullptr;
}

bool SameFileState(const FileInfo& a, const FileInfo& b) {
  return a.size == b.size && CompareFileTimes(a.lastWrite, b.lastWrite) == 0;
}

FileSystem& Files() { return g_files ? *g_files : SystemFileSystem(); }

FileSystem* SetFileSystem(FileSystem* fs) {
  FileSystem* old = g_files;
  g_files = fs;
  return old;
}

}  // namespace velomark
