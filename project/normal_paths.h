// How files are told apart: absolute paths with symlinks resolved, worked out once per folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velomark::project {

// A path's text in the system's own characters (UTF-16 on Windows), as files are told apart by.
using PathText = std::filesystem::path::string_type;

// Absolute and lexically normal, with symlinks resolved as far as the path exists, so that two
// spellings of one file compare equal.
std::filesystem::path NormalPath(const std::filesystem::path& path);

// AbsoluteNormal(folder / path) for a folder whose AbsoluteNormal is `normalFolder`, by text alone:
// nullopt unless `path` has no empty, "." or ".." part (and always on Windows, where a normal path
// takes more).
std::optional<PathText> JoinPlain(const PathText& normalFolder, std::string_view path);

// NormalPath for the many files of one run: each folder is resolved once, a file only when it is a
// symlink itself, and a file asked for again is not looked at again. Which files are symlinks is
// learnt from a listing of their folder, read once.
class NormalPaths {
 public:
  // The NormalPath of `path`, as text.
  const PathText& operator()(const std::filesystem::path& path);
  // The same for a path that is absolute and lexically normal already.
  const PathText& OfNormal(const PathText& normal);
  // The same for a file that a folder search found, whose path is absolute and normal already.
  const PathText& operator()(const std::filesystem::directory_entry& entry);

 private:
  enum class EntryType : unsigned char { kSymlink, kOther, kUnknown };
  struct Folder {
    PathText resolved;  // with a trailing separator; empty until a file in it needs it
    bool listed = false;
    std::optional<std::vector<std::pair<PathText, EntryType>>> entries;  // sorted; none when it cannot be listed
  };

  const PathText& Resolve(const PathText& normal, std::optional<bool> symlink);
  bool IsSymlink(Folder& folder, const PathText& folderPath, const PathText& name, const PathText& normal);
  static std::optional<std::vector<std::pair<PathText, EntryType>>> List(const PathText& folder);
  std::unordered_map<PathText, Folder> folders_;
  std::unordered_map<PathText, PathText> files_;
};

}  // namespace velomark::project
