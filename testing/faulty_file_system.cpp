/*
 * Numbers the file operations as they come, fails the one a test has picked and forwards the
 * others to the real file system. The overrides ask Fails first, which logs the operation and
 * decides; the log's length is the running number, so it counts across all operations and files
 * for the object's life. fail_moves and fail_deletes refuse calls independently of that number.
 */
#include "testing/faulty_file_system.h"

namespace velomark::testing {

const char* FileOpName(FileOp op) {
  // Indexed by the enumerator's value, so the names must keep the order of FileOp; a new operation
  // needs its name at the same position.
  static const char* const names[] = {"OpenForRead",
                                      "CreateForWrite",
                                      "Read",
                                      "Write",
                                      "Seek",
                                      "Flush",
                                      "Close",
                                      "CreateTempFile",
                                      "CopyPermissions",
                                      "MoveReplacing",
                                      "Move",
                                      "Delete",
                                      "GetLastWriteTime",
                                      "GetFileInfo",
                                      "GetPathInfo",
                                      "Map"};
  return names[static_cast<int>(op)];
}

bool FaultyFileSystem::Fails(FileOp op) {
  if (before_call) before_call(op, static_cast<int>(log.size()) + 1);
  log.push_back(op);
  // The log already holds this call, so its size is the call's number: with fail_at 3, two earlier
  // calls pass and this one fails. The size is at least 1 here, so 0 never matches. A retry gets a
  // new number and passes.
  if (fail_at != static_cast<int>(log.size())) return false;
  failed = true;
  failed_op = op;
  return true;
}

FileHandle FaultyFileSystem::OpenForRead(const char* path, bool sequential) {
  // A failed call does not reach the real file system, so nothing is opened or created.
  return Fails(FileOp::kOpenForRead) ? kNoFile : real_.OpenForRead(path, sequential);
}
FileHandle FaultyFileSystem::CreateForWrite(const char* path) {
  return Fails(FileOp::kCreateForWrite) ? kNoFile : real_.CreateForWrite(path);
}
bool FaultyFileSystem::Read(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* done) {
  if (Fails(FileOp::kRead)) {
    *done = 0;
    return short_read;
  }
  return real_.Read(file, buffer, size, done);
}
bool FaultyFileSystem::Write(FileHandle file, const void* data, std::uint32_t size, std::uint32_t* done) {
  if (Fails(FileOp::kWrite)) {
    if (!short_write) {
      *done = 0;
      return false;
    }
    // For 9 bytes, 4 go to the real file and the call returns true; only *done tells the caller of
    // the shortfall.
    std::uint32_t half = size / 2;
    std::uint32_t wrote = 0;
    real_.Write(file, data, half, &wrote);
    *done = wrote;
    return true;
  }
  return real_.Write(file, data, size, done);
}
bool FaultyFileSystem::Seek(FileHandle file, std::uint32_t offset) {
  return !Fails(FileOp::kSeek) && real_.Seek(file, offset);
}
bool FaultyFileSystem::Flush(FileHandle file) { return !Fails(FileOp::kFlush) && real_.Flush(file); }
bool FaultyFileSystem::Close(FileHandle file) {
  // The handle goes either way, so that a failed close leaks nothing.
  bool fail = Fails(FileOp::kClose);
  bool ok = real_.Close(file);
  return ok && !fail;
}
FileHandle FaultyFileSystem::CreateTempFile(char* name, const char* prefix, TempNameSink* announce) {
  return Fails(FileOp::kCreateTempFile) ? kNoFile : real_.CreateTempFile(name, prefix, announce);
}
bool FaultyFileSystem::CopyPermissions(const char* from, FileHandle to) {
  return !Fails(FileOp::kCopyPermissions) && real_.CopyPermissions(from, to);
}
bool FaultyFileSystem::MoveReplacing(const char* from, const char* to) {
  return !Fails(FileOp::kMoveReplacing) && real_.MoveReplacing(from, to);
}
bool FaultyFileSystem::Move(const char* from, const char* to) {
  // Fails comes first so that a move refused by fail_moves is still logged and numbered. Such a
  // refusal does not set `failed`.
  return !Fails(FileOp::kMove) && !fail_moves && real_.Move(from, to);
}
bool FaultyFileSystem::Delete(const char* path) {
  return !Fails(FileOp::kDelete) && !fail_deletes && real_.Delete(path);
}
bool FaultyFileSystem::GetLastWriteTime(const char* path, FileTime* time) {
  return !Fails(FileOp::kGetLastWriteTime) && real_.GetLastWriteTime(path, time);
}
bool FaultyFileSystem::GetFileInfo(FileHandle file, FileInfo* info) {
  return !Fails(FileOp::kGetFileInfo) && real_.GetFileInfo(file, info);
}
bool FaultyFileSystem::GetPathInfo(const char* path, FileInfo* info) {
  return !Fails(FileOp::kGetPathInfo) && real_.GetPathInfo(path, info);
}

const void* FaultyFileSystem::Map(FileHandle file, std::uint64_t size) {
  if (Fails(FileOp::kMap)) return nullptr;
  const void* view = real_.Map(file, size);
  // Runs before the caller has the view, so a change made here precedes the caller's first read
  // through it.
  if (view && after_map) after_map();
  return view;
}
// Unmap and Forget are neither logged nor counted, so they do not shift the numbers that fail_at
// refers to.
void FaultyFileSystem::Unmap(const void* view, std::uint64_t size) { real_.Unmap(view, size); }
std::uint64_t FaultyFileSystem::Forget(const void* view, std::uint64_t bytes) { return real_.Forget(view, bytes); }

}  // namespace velomark::testing
