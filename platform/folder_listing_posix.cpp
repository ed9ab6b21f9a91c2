// Folder listings on POSIX: readdir with the types it reports, stat only where it reports none.
#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velomark {
namespace {

// The listing's end and its failure look alike but for errno: a listing cut short by a failing
// disk must not pass for a folder with fewer files.
std::vector<std::pair<std::string, unsigned char>> ReadAll(DIR* dir, int& error) {
  std::vector<std::pair<std::string, unsigned char>> entries;
  for (;;) {
    // readdir leaves errno alone at the end of the folder, so a value left from earlier would pass
    // for a failure unless cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    // The name is copied because the next readdir may overwrite the entry.
    entries.emplace_back(entry->d_name, entry->d_type);
  }
  error = errno;
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Looks `name` up relative to the open folder and, with flags 0, follows symlinks as StatFile
// does. A folder that never opened (-1) gives nullopt.
std::optional<FileStat> StatBeside(int folder, const PathText& name) {
  struct stat st;
  if (folder < 0 || ::fstatat(folder, name.c_str(), &st, 0) != 0) return std::nullopt;
  return ToFileStat(st);
}

}  // namespace

FolderReader::FolderReader(const PathText& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    denied_ = errno == EACCES;
    error_ = std::strerror(errno);
    return;
  }
  // Kept before the listing is read, so that the destructor closes the folder even when reading
  // fails.
  dir_ = dir;
  int failure = 0;
  std::vector<std::pair<std::string, unsigned char>> all = ReadAll(dir, failure);
  if (failure != 0) {
    error_ = std::strerror(failure);
    return;
  }
  for (auto& [name, type] : all) {
    if (name == "." || name == "..") continue;
    // Taken before `type` is overwritten with what the entry leads to: a symlink to a folder ends
    // as kFolder with `link` true.
    const bool link = type == DT_LNK;
    if (type == DT_UNKNOWN || link) {
      const std::string path = JoinName(folder, name);
      struct stat st;
      // A known symlink is followed, and dropped if it dangles. An entry of unknown type is looked
      // at with lstat, so a symlink there is not followed and ends as kOther with `link` false.
      if (link ? ::stat(path.c_str(), &st) != 0 : ::lstat(path.c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    const EntryType kind = type == DT_DIR ? EntryType::kFolder : type == DT_REG ? EntryType::kFile : EntryType::kOther;
    entries_.push_back({std::move(name), kind, link});
  }
}

FolderReader::~FolderReader() {
  if (dir_) ::closedir(static_cast<DIR*>(dir_));
}

std::optional<FileStat> FolderReader::Stat(const PathText& name) const {
  // The descriptor still belongs to the DIR and must not be closed separately.
  return StatBeside(dir_ ? ::dirfd(static_cast<DIR*>(dir_)) : -1, name);
}

// O_DIRECTORY makes opening anything but a folder fail; fd_ is then -1 and Stat answers nullopt.
FolderFiles::FolderFiles(const PathText& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

FolderFiles::~FolderFiles() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FileStat> FolderFiles::Stat(const PathText& name) const { return StatBeside(fd_, name); }

std::optional<std::vector<std::pair<PathText, LinkKind>>> ListLinkKinds(const PathText& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::pair<PathText, LinkKind>> entries;
  int failure = 0;
  std::vector<std::pair<std::string, unsigned char>> all = ReadAll(dir, failure);
  ::closedir(dir);
  if (failure != 0) return std::nullopt;
  // Nothing is stat'ed here: an unreported type is passed on as kUnknown for the caller to settle.
  // Unlike in FolderReader, "." and ".." stay in the list.
  for (auto& [name, type] : all)
    entries.emplace_back(std::move(name), type == DT_LNK       ? LinkKind::kSymlink
                                          : type == DT_UNKNOWN ? LinkKind::kUnknown
                                                               : LinkKind::kOther);
  return entries;
}

}  // namespace velomark
