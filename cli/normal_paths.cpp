// NormalPath and NormalPaths: one spelling for every path of a file.
#include "cli/normal_paths.h"

#include <system_error>

#include "cli/project_files.h"

namespace velomark::cli {
namespace fs = std::filesystem;

// Gives the spellings of a file one resolved path to serve as its key. NormalPath resolves a
// single path and falls back on the unresolved one when that fails; NormalPaths keeps its results
// in two maps, so that the files of a folder share one resolution of it.
fs::path NormalPath(const fs::path& path) {
  fs::path normal = AbsoluteNormal(path);
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(normal, ec);
  return ec ? normal : resolved;
}

const PathText& NormalPaths::operator()(const fs::path& path) {
  fs::path normal = AbsoluteNormal(path);
  auto known = files_.find(normal.native());
  if (known != files_.end()) return known->second;
  std::error_code ec;
  return Resolve(normal, fs::is_symlink(fs::symlink_status(normal, ec)));
}

const PathText& NormalPaths::operator()(const fs::directory_entry& entry) {
  std::error_code ec;
  return Resolve(entry.path(), entry.is_symlink(ec));
}

const PathText& NormalPaths::Resolve(const fs::path& normal, bool symlink) {
  auto [file, added] = files_.try_emplace(normal.native());
  if (!added) return file->second;
  fs::path name = normal.filename();
  // A symlink may lead into another folder, and "." or ".." is no entry of its parent, so these
  // are resolved whole.
  if (symlink || name.empty() || name == "." || name == "..") {
    file->second = NormalPath(normal).native();
    return file->second;
  }
  auto [folder, first] = folders_.try_emplace(normal.parent_path().native());
  if (first) {
    folder->second = NormalPath(normal.parent_path()).native();
    // A root such as / ends in one already; /w/src gets one, so that a.c gives /w/src/a.c.
    if (folder->second.back() != fs::path::preferred_separator) folder->second += fs::path::preferred_separator;
  }
  file->second = folder->second + name.native();
  return file->second;
}

}  // namespace velomark::cli
