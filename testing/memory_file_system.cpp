/*
 * Keeps file contents in shared nodes under a path map, and open handles in a second map whose
 * entries hold a node, a position and a writable flag. Opening or creating a file goes through
 * Add, and later calls on the handle look the entry up again, so an unknown or closed handle makes
 * them return false. A handle holds the node and not the path, so it goes on working after its
 * name is moved or deleted. A counter that grows with each change of content stands in for the
 * clock.
 */
#include "testing/memory_file_system.h"

#include <cstdio>
#include <cstring>

namespace velomark::testing {

// Swaps in a fresh node instead of editing the old one, so handles already open on this path keep
// the old bytes. CreateForWrite differs: it clears the shared node in place.
void MemoryFileSystem::Put(const std::string& path, std::string bytes) {
  auto node = std::make_shared<Node>();
  node->bytes = std::move(bytes);
  node->written = ++clock_;
  files_[path] = std::move(node);
}

std::string MemoryFileSystem::Get(const std::string& path) const {
  auto it = files_.find(path);
  return it == files_.end() ? std::string() : it->second->bytes;
}

std::vector<std::string> MemoryFileSystem::List() const {
  std::vector<std::string> paths;
  for (const auto& [path, node] : files_) paths.push_back(path);
  return paths;
}

MemoryFileSystem::Open* MemoryFileSystem::Find(FileHandle file) {
  auto it = open_.find(file);
  return it == open_.end() ? nullptr : &it->second;
}

FileHandle MemoryFileSystem::Add(std::shared_ptr<Node> node, bool writable) {
  FileHandle handle = nextHandle_++;
  open_[handle] = Open{std::move(node), 0, writable};
  return handle;
}

FileHandle MemoryFileSystem::OpenForRead(const char* path, bool) {
  auto it = files_.find(path);
  return it == files_.end() ? kNoFile : Add(it->second, false);
}

FileHandle MemoryFileSystem::CreateForWrite(const char* path) {
  std::shared_ptr<Node>& node = files_[path];
  if (!node) node = std::make_shared<Node>();
  // Handles already open on this path see the truncation too; a reader positioned beyond the new
  // end then gets zero bytes.
  node->bytes.clear();
  node->written = ++clock_;
  return Add(node, true);
}

bool MemoryFileSystem::Read(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* done) {
  *done = 0;
  Open* open = Find(file);
  if (!open || open->writable) return false;
  const std::string& bytes = open->node->bytes;
  // A position at or past the end is no failure: the call returns true with a count of 0, which
  // marks the end of the file. The test also keeps the unsigned subtraction below from wrapping.
  if (open->position < bytes.size()) {
    std::size_t n = std::min<std::size_t>(size, bytes.size() - open->position);
    std::memcpy(buffer, bytes.data() + open->position, n);
    open->position += static_cast<std::uint32_t>(n);
    *done = static_cast<std::uint32_t>(n);
  }
  return true;
}

bool MemoryFileSystem::Write(FileHandle file, const void* data, std::uint32_t size, std::uint32_t* done) {
  *done = 0;
  Open* open = Find(file);
  if (!open || !open->writable) return false;
  std::string& bytes = open->node->bytes;
  // Writing past the end fills the gap with zeros, as a file would.
  if (bytes.size() < open->position + static_cast<std::size_t>(size)) bytes.resize(open->position + std::size_t{size});
  if (size) std::memcpy(bytes.data() + open->position, data, size);
  open->position += size;
  open->node->written = ++clock_;
  *done = size;
  return true;
}

bool MemoryFileSystem::Seek(FileHandle file, std::uint32_t offset) {
  Open* open = Find(file);
  if (!open) return false;
  open->position = offset;
  return true;
}

bool MemoryFileSystem::Flush(FileHandle file) { return Find(file) != nullptr; }

bool MemoryFileSystem::Close(FileHandle file) { return open_.erase(file) != 0; }

FileHandle MemoryFileSystem::CreateTempFile(char* name, const char* prefix, TempNameSink* announce) {
  // The buffer carries the folder in and the full path out, so the folder is copied before it is
  // overwritten. Nothing is put between folder and prefix: the folder must end in its own
  // separator, and the buffer needs room for the whole result.
  const std::string dir = name;
  // The suffix has four hex digits, so 65536 attempts try each one once before giving up.
  for (int attempt = 0; attempt < 65536; ++attempt) {
    char candidate[kMaxPath];
    int n = std::snprintf(candidate, sizeof candidate, "%s%s%04X.tmp", dir.c_str(), prefix, nextTemp_++ & 0xFFFF);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof candidate) return kNoFile;
    if (Exists(candidate)) continue;
    // The sink hears the name before the file exists.
    if (announce) announce->WillCreate(candidate);
    std::memcpy(name, candidate, static_cast<std::size_t>(n) + 1);
    return CreateForWrite(candidate);
  }
  return kNoFile;
}

bool MemoryFileSystem::CopyPermissions(const char* from, FileHandle to) { return Exists(from) && Find(to); }

bool MemoryFileSystem::MoveReplacing(const char* from, const char* to) {
  auto it = files_.find(from);
  if (it == files_.end()) return false;
  // This reference keeps the node alive across the erase, so moving a file onto its own name does
  // not lose it.
  std::shared_ptr<Node> node = it->second;
  files_.erase(it);
  files_[to] = std::move(node);
  return true;
}

bool MemoryFileSystem::Move(const char* from, const char* to) {
  if (Exists(to)) return false;
  return MoveReplacing(from, to);
}

bool MemoryFileSystem::Delete(const char* path) { return files_.erase(path) != 0; }

bool MemoryFileSystem::GetLastWriteTime(const char* path, FileTime* time) {
  auto it = files_.find(path);
  if (it == files_.end()) return false;
  time->seconds = it->second->written;
  time->nanoseconds = 0;
  return true;
}

FileInfo MemoryFileSystem::InfoOf(const Node& node) { return {node.bytes.size(), {node.written, 0}, false}; }

bool MemoryFileSystem::GetFileInfo(FileHandle file, FileInfo* info) {
  Open* open = Find(file);
  if (!open) return false;
  *info = InfoOf(*open->node);
  return true;
}

bool MemoryFileSystem::GetPathInfo(const char* path, FileInfo* info) {
  auto it = files_.find(path);
  if (it == files_.end()) return false;
  *info = InfoOf(*it->second);
  return true;
}

}  // namespace velomark::testing
