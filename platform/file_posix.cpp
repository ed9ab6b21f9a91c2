// POSIX file operations, with nanosecond times and exclusive creation of temporary files.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace velomark {

int CompareFileTimes(const FileTime& a, const FileTime& b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds ? -1 : 1;
  if (a.nanoseconds != b.nanoseconds) return a.nanoseconds < b.nanoseconds ? -1 : 1;
  return 0;
}

bool IsAbsoluteLocation(const wchar_t* location) { return location[0] == L'/'; }

namespace {

// The folder of the file opened last on this thread, kept open: files of one folder are opened
// one after another, and a name beside a folder handle spares the kernel the walk of the whole path.
class FolderHandle {
 public:
  ~FolderHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The handle and the name within it, or AT_FDCWD and the whole path.
  std::pair<int, const char*> For(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (!slash || slash == path) return {AT_FDCWD, path};
    const std::string_view folder(path, static_cast<std::size_t>(slash - path));
    if (fd_ < 0 || folder != folder_) {
      if (fd_ >= 0) ::close(fd_);
      folder_.assign(folder);
      fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd_ < 0) return {AT_FDCWD, path};
    }
    return {fd_, slash + 1};
  }

 private:
  std::string folder_;
  int fd_ = -1;
};

int OpenRegular(const char* path, struct stat* st, bool besideFolder = false) {
  thread_local FolderHandle folder;
  const auto [at, name] = besideFolder ? folder.For(path) : std::pair<int, const char*>{AT_FDCWD, path};
  int fd;
  // Without blocking, so that a FIFO or a device cannot hang the run; only regular files are read.
  do fd = ::openat(at, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

#if defined(__linux__)
// Before Linux 5.8 syncfs reported no failure to write a file back: it could not stand for fsync.
bool SyncfsReportsFailures() {
  static const bool reports = [] {
    struct utsname name;
    int major = 0, minor = 0;
    return ::uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
           (major > 5 || (major == 5 && minor >= 8));
  }();
  return reports;
}
#endif

class PosixFileSystem final : public FileSystem {
 public:
  FileHandle OpenForRead(const char* path, bool) override {
    struct stat st;
    const int fd = OpenRegular(path, &st);
    return fd < 0 ? kNoFile : fd;
  }
  FileHandle OpenWithInfo(const char* path, bool, FileInfo* info) override {
    struct stat st;
    const int fd = OpenRegular(path, &st, true);
    if (fd < 0) return kNoFile;
    *info = InfoOf(st);
    return fd;
  }
  // A file cut short by another process while mapped raises SIGBUS at the first access past its
  // new end, and the process ends as if killed. No handler recovers: it could do nothing that is
  // safe in a handler and racing no reader, and the scan of a mapped file comes before the run
  // writes anything (or, after its writes, only rereads what it wrote), so the end is one that a
  // kill could bring at that moment too, which the journal heals.
  const void* Map(FileHandle file, std::uint64_t size) override {
    if (size == 0 || size > SIZE_MAX) return nullptr;
    void* view = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, static_cast<int>(file), 0);
    return view == MAP_FAILED ? nullptr : view;
  }
  void Unmap(const void* view, std::uint64_t size) override {
    ::munmap(const_cast<void*>(view), static_cast<std::size_t>(size));
  }
  std::uint64_t Forget(const void* view, std::uint64_t bytes) override {
    // The mapping is of a file, read-only: its pages come back from the file if read again.
    static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t whole = bytes / page * page;
    if (whole == 0 || ::madvise(const_cast<void*>(view), static_cast<std::size_t>(whole), MADV_DONTNEED) != 0) return 0;
    return whole;
  }
  FileHandle CreateForWrite(const char* path) override {
    int fd;
    do fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? kNoFile : fd;
  }
  bool Read(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* done) override {
    ssize_t n;
    do n = ::read(static_cast<int>(file), buffer, size);
    while (n < 0 && errno == EINTR);
    *done = n > 0 ? static_cast<std::uint32_t>(n) : 0;
    return n >= 0;
  }
  bool Write(FileHandle file, const void* data, std::uint32_t size, std::uint32_t* done) override {
    // A write may stop short of the request; go on until all is written or it fails.
    const char* p = static_cast<const char*>(data);
    std::uint32_t total = 0;
    while (total < size) {
      ssize_t n = ::write(static_cast<int>(file), p + total, size - total);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      total += static_cast<std::uint32_t>(n);
    }
    *done = total;
    return total == size;
  }
  bool Seek(FileHandle file, std::uint32_t offset) override {
    return ::lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET) >= 0;
  }
  bool Flush(FileHandle file) override { return ::fsync(static_cast<int>(file)) == 0; }
  bool FlushTogether(const std::vector<FileHandle>& files) override {
#if defined(__linux__)
    if (!SyncfsReportsFailures()) return false;
    std::vector<dev_t> synced;
    for (FileHandle file : files) {
      struct stat st;
      if (::fstat(static_cast<int>(file), &st) != 0) return false;
      if (std::find(synced.begin(), synced.end(), st.st_dev) != synced.end()) continue;
      if (::syncfs(static_cast<int>(file)) != 0) return false;
      synced.push_back(st.st_dev);
    }
    return true;
#else
    return false;
#endif
  }
  bool Close(FileHandle file) override { return ::close(static_cast<int>(file)) == 0; }
  FileHandle CreateTempFile(char* name, const char* prefix, TempNameSink* announce) override {
    const std::size_t dirLen = std::strlen(name);
    std::random_device seed;
    std::minstd_rand next(seed());
    for (int attempt = 0; attempt < 65536; ++attempt) {
      unsigned unique = static_cast<unsigned>(next() & 0xFFFF) | 1u;
      char candidate[kMaxPath];
      int n =
          std::snprintf(candidate, sizeof candidate, "%.*s%s%04X.tmp", static_cast<int>(dirLen), name, prefix, unique);
      if (n < 0 || static_cast<std::size_t>(n) >= sizeof candidate) return kNoFile;
      if (announce) announce->WillCreate(candidate);
      // Opened once and kept: in a folder that others may write, a name opened again could by
      // then be a link to any file.
      int fd = ::open(candidate, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        std::memcpy(name, candidate, static_cast<std::size_t>(n) + 1);
        return fd;
      }
      if (errno != EEXIST && errno != EINTR) return kNoFile;
    }
    return kNoFile;
  }
  bool CopyPermissions(const char* from, FileHandle to) override {
    struct stat st;
    if (::stat(from, &st) != 0) return false;
    const int fd = static_cast<int>(to);
    // Owner first: a change of owner may clear the set-ID bits that the mode then restores. Only
    // root may give the file away; others may still give it the group, as "sed -i" does.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    return ::fchmod(fd, st.st_mode & 07777) == 0;
  }
  bool MoveReplacing(const char* from, const char* to) override { return ::rename(from, to) == 0; }
  bool Move(const char* from, const char* to) override {
    // A name that no longer holds a file of its own (swapped for a link by someone who may write
    // the folder) must not take the place of `to`.
    struct stat st;
    if (::lstat(from, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Never replaces: the link fails when `to` exists. Once linked the file has its new name;
    // an old name that cannot be removed is a stray copy, not a failed move.
    if (::link(from, to) == 0) {
      ::unlink(from);
      return true;
    }
    if (errno == EEXIST) return false;
    if (::lstat(to, &st) == 0) return false;
    return ::rename(from, to) == 0;
  }
  bool Delete(const char* path) override { return ::unlink(path) == 0; }
  bool GetLastWriteTime(const char* path, FileTime* time) override {
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    *time = TimeOf(st);
    return true;
  }
  bool GetFileInfo(FileHandle file, FileInfo* info) override {
    struct stat st;
    if (::fstat(static_cast<int>(file), &st) != 0) return false;
    *info = InfoOf(st);
    return true;
  }
  bool GetPathInfo(const char* path, FileInfo* info) override {
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    *info = InfoOf(st);
    return true;
  }

 private:
  static FileTime TimeOf(const struct stat& st) { return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec}; }
  static FileInfo InfoOf(const struct stat& st) {
    // Decided by the mode bits alone: root may write any file, but a file its owner may not
    // write is one that somebody wants left alone.
    return {static_cast<std::uint64_t>(st.st_size), TimeOf(st), (st.st_mode & S_IWUSR) == 0,
            st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec, static_cast<std::uint64_t>(st.st_ino)};
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

FileSystem& CommandFileSystem() { return SystemFileSystem(); }

}  // namespace velomark
