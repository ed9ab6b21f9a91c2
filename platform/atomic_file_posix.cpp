// The calls behind the atomic writer on POSIX: exclusive creation that follows no link, fsync of
// the file and of its folder.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file_os.h"

namespace velomark::atomic_file_os {
namespace {

// Mode 0666 as other programs create files: the umask decides what is left of it.
FileHandle OpenRetrying(const std::filesystem::path& name, int flags) {
  for (;;) {
    // O_CLOEXEC keeps the descriptor out of programs this process starts; a signal that interrupts
    // the open only sends the loop round again.
    const int fd = ::open(name.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

FileHandle CreateNew(const std::filesystem::path& name, bool& taken) {
  const FileHandle fd = OpenRetrying(name, O_CREAT | O_EXCL);
  // errno means something only after a failure, so fd is tested first; a dangling link counts as
  // taken too, since O_EXCL meets it with EEXIST.
  taken = fd < 0 && errno == EEXIST;
  return fd;
}

FileHandle CreateLog(const std::filesystem::path& name) { return OpenRetrying(name, O_CREAT | O_EXCL); }

bool WriteAll(FileHandle file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(file), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure, since going round again with nothing taken could spin
    // forever.
    if (n <= 0) return false;
    // If write takes 4 of 10 bytes, the view moves on to the last 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool FlushToDisk(FileHandle file) { return ::fsync(static_cast<int>(file)) == 0; }

// Never retried: the descriptor is gone whatever close reports.
bool Close(FileHandle file) { return ::close(static_cast<int>(file)) == 0; }

bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// A rename changes the folder's entries, which fsync of the file need not cover; without this step
// a crash could bring the old entry back.
void FlushFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

void Remove(const std::filesystem::path& name) { ::unlink(name.c_str()); }

namespace {

Entry EntryOf(const struct stat& st) { return S_ISREG(st.st_mode) ? Entry::kRegular : Entry::kOther; }

}  // namespace

Entry EntryAt(const std::filesystem::path& name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) == 0) return EntryOf(st);
  // ENOTDIR means a plain file stands where the path needs a folder, so nothing can exist at the
  // name.
  return errno == ENOENT || errno == ENOTDIR ? Entry::kNone : Entry::kUnknown;
}

FileHandle OpenRegular(const std::filesystem::path& name, Entry& entry, std::uint64_t& size) {
  int fd;
  do fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    entry = errno == ENOENT || errno == ENOTDIR ? Entry::kNone : errno == ELOOP ? Entry::kOther : Entry::kUnknown;
    return kNoFile;
  }
  struct stat st;
  // Asked of the descriptor, so the answer holds for the file opened even if the name is swapped
  // meanwhile; a folder opens read-only without error and is turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    entry = Entry::kOther;
    ::close(fd);
    return kNoFile;
  }
  entry = Entry::kRegular;
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

long long ReadSome(FileHandle file, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(file), buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace velomark::atomic_file_os
