// Reading a folder's entries once, for walks over many folders, some of them on several threads.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_stat.h"
#include "platform/native_path.h"

namespace velomark {

// What an entry leads to, a symlink followed.
enum class EntryType : unsigned char { kFolder, kFile, kOther };

struct FolderEntry {
  PathText name;
  EntryType type;
  bool link;  // reached through a symlink
};

// A folder opened and listed; it stays open, so that its files can be looked at beside it.
class FolderReader {
 public:
  explicit FolderReader(const PathText& folder);
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;
  ~FolderReader();

  // Why the folder cannot be read, in the system's words; empty when it could be.
  const std::string& error() const { return error_; }
  // Whether it could not be read for want of permission, rather than for a failure of the disk.
  bool denied() const { return denied_; }
  // Every entry but "." and "..", sorted by name. An entry that cannot be looked at (a dangling
  // symlink) is left out; so, on POSIX, is a symlink in a file system whose listing tells no types.
  const std::vector<FolderEntry>& entries() const { return entries_; }
  // One of its files, looked at beside the listing so that the system need not walk the whole path
  // again; none where that is not cheap (Windows).
  std::optional<FileStat> Stat(const PathText& name) const;

 private:
  std::vector<FolderEntry> entries_;
  std::string error_;
  bool denied_ = false;
  void* dir_ = nullptr;
};

// A folder opened to look at its files beside it, without listing it; on Windows, where that is not
// cheap, it tells nothing.
class FolderFiles {
 public:
  FolderFiles() = default;
  explicit FolderFiles(const PathText& folder);
  FolderFiles(const FolderFiles&) = delete;
  FolderFiles& operator=(const FolderFiles&) = delete;
  ~FolderFiles();

  // One of its files, as FolderReader::Stat tells it.
  std::optional<FileStat> Stat(const PathText& name) const;

 private:
  int fd_ = -1;
};

// Whether an entry is a symlink, as far as a folder's listing tells.
enum class LinkKind : unsigned char { kSymlink, kOther, kUnknown };

// A folder's names, sorted, with what its listing tells of each: for telling many files' symlinks
// apart without a look at each. None when the folder cannot be read, and always on Windows, whose
// listing tells no types.
std::optional<std::vector<std::pair<PathText, LinkKind>>> ListLinkKinds(const PathText& folder);

}  // namespace velomark
