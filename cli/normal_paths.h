// How files are told apart: absolute paths with symlinks resolved, worked out once per folder.
#pragma once

#include <filesystem>
#include <unordered_map>

namespace velomark::cli {

// A path's text in the system's own characters (UTF-16 on Windows), as files are told apart by.
using PathText = std::filesystem::path::string_type;

// Absolute and lexically normal, with symlinks resolved as far as the path exists, so that two
// spellings of one file compare equal.
std::filesystem::path NormalPath(const std::filesystem::path& path);

// NormalPath for the many files of one run: each folder is resolved once, a file only when it is a
// symlink itself, and a file asked for again is not looked at again.
class NormalPaths {
 public:
  // The NormalPath of `path`, as text.
  const PathText& operator()(const std::filesystem::path& path);
  // The same for a file that a folder search found, whose path is absolute and normal already.
  const PathText& operator()(const std::filesystem::directory_entry& entry);

 private:
  const PathText& Resolve(const std::filesystem::path& normal, bool symlink);
  std::unordered_map<PathText, PathText> folders_;  // with a trailing separator
  std::unordered_map<PathText, PathText> files_;
};

}  // namespace velomark::cli
