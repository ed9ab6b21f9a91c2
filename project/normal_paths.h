// How files are told apart: absolute paths with symlinks resolved, worked out once per folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/folder_listing.h"
#include "platform/native_path.h"

namespace velomark::project {

using velomark::PathText;
// AbsoluteNormal(folder / path) for a folder whose AbsoluteNormal is `normalFolder`, by text alone.
using velomark::JoinPlain;

// `relative` (UTF-8, '/' between folders) below `projectDir`, where it is relative and normal
// (no "." or "..") and every folder on the way below the project directory is a folder, not a
// link: a name that a clone's own files give never leads out of the project. None otherwise.
std::optional<std::filesystem::path> BelowWithoutLinks(const std::filesystem::path& projectDir,
                                                       const std::string& relative);

// Absolute and lexically normal, without a trailing separator.
std::filesystem::path AbsoluteNormal(const std::filesystem::path& path);

// Absolute, lexically normal and spelt as the file system spells it (on Windows, each part as its
// folder lists it): for the paths the user and the database give, so that a file keeps its own name.
std::filesystem::path AsOnDisk(const std::filesystem::path& path);

// Absolute and lexically normal, with symlinks resolved as far as the path exists and spelt as
// the file system spells it, so that two spellings of one file compare equal.
std::filesystem::path NormalPath(const std::filesystem::path& path);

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
  struct Folder {
    PathText resolved;  // with a trailing separator; empty until a file in it needs it
    bool listed = false;
    std::optional<std::vector<std::pair<PathText, LinkKind>>> entries;  // sorted; none when it cannot be listed
  };

  const PathText& Resolve(const PathText& normal, std::optional<bool> symlink);
  bool IsSymlink(Folder& folder, const PathText& folderPath, const PathText& name, const PathText& normal);
  std::unordered_map<PathText, Folder> folders_;
  std::unordered_map<PathText, PathText> files_;
};

}  // namespace velomark::project
