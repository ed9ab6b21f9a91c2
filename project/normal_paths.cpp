// NormalPath and NormalPaths: one spelling for every path of a file.
#include "project/normal_paths.h"

#ifndef _WIN32
#include <dirent.h>
#endif

#include <algorithm>
#include <system_error>
#include <utility>

#include "project/project_files.h"

namespace velomark::project {
namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// No empty, "." or ".." part, a leading '/' aside.
bool IsPlain(std::string_view path) {
  if (path.empty()) return false;
  for (std::size_t start = path[0] == '/' ? 1 : 0;;) {
    std::size_t end = path.find('/', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}
#endif

// A normal path's folder and name, as parent_path() and filename() give them.
std::pair<PathText, PathText> SplitName(const PathText& normal) {
#ifdef _WIN32
  fs::path path(normal);
  return {path.parent_path().native(), path.filename().native()};
#else
  std::size_t cut = normal.rfind('/');
  if (cut == PathText::npos) return {PathText(), normal};
  return {normal.substr(0, cut == 0 ? 1 : cut), normal.substr(cut + 1)};
#endif
}

bool IsDots(const PathText& name) {
  return name.empty() || (name[0] == '.' && (name.size() == 1 || (name.size() == 2 && name[1] == '.')));
}

}  // namespace

fs::path NormalPath(const fs::path& path) {
  fs::path normal = AbsoluteNormal(path);
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(normal, ec);
  return ec ? normal : resolved;
}

std::optional<PathText> JoinPlain(const PathText& normalFolder, std::string_view path) {
#ifdef _WIN32
  return std::nullopt;
#else
  if (!IsPlain(path)) return std::nullopt;
  if (path[0] == '/') return PathText(path);
  PathText joined;
  joined.reserve(normalFolder.size() + 1 + path.size());
  joined += normalFolder;
  if (joined.back() != '/') joined += '/';
  joined += path;
  return joined;
#endif
}

const PathText& NormalPaths::operator()(const fs::path& path) {
#ifndef _WIN32
  // Nearly every path is normal already and need not be taken apart.
  if (!path.empty() && path.native()[0] == '/' && IsPlain(path.native())) return OfNormal(path.native());
#endif
  return OfNormal(AbsoluteNormal(path).native());
}

const PathText& NormalPaths::OfNormal(const PathText& normal) { return Resolve(normal, std::nullopt); }

const PathText& NormalPaths::operator()(const fs::directory_entry& entry) {
  std::error_code ec;
  return Resolve(entry.path().native(), entry.is_symlink(ec));
}

const PathText& NormalPaths::Resolve(const PathText& normal, std::optional<bool> symlink) {
  auto [file, added] = files_.try_emplace(normal);
  if (!added) return file->second;
  auto [folderPath, name] = SplitName(normal);
  if (IsDots(name)) {
    file->second = NormalPath(normal).native();
    return file->second;
  }
  Folder& folder = folders_[folderPath];
  if (!symlink) symlink = IsSymlink(folder, folderPath, name, normal);
  if (*symlink) {
    file->second = NormalPath(normal).native();
    return file->second;
  }
  if (folder.resolved.empty()) {
    folder.resolved = NormalPath(folderPath).native();
    if (folder.resolved.back() != fs::path::preferred_separator) folder.resolved += fs::path::preferred_separator;
  }
  file->second = folder.resolved + name;
  return file->second;
}

bool NormalPaths::IsSymlink(Folder& folder, const PathText& folderPath, const PathText& name, const PathText& normal) {
  if (!folder.listed) {
    folder.listed = true;
    folder.entries = List(folderPath);
  }
  if (folder.entries) {
    auto it = std::lower_bound(folder.entries->begin(), folder.entries->end(), name,
                               [](const auto& entry, const PathText& name) { return entry.first < name; });
    if (it != folder.entries->end() && it->first == name && it->second != EntryType::kUnknown)
      return it->second == EntryType::kSymlink;
  }
  // A folder that cannot be read may still be searched; a file system may not tell types, or may
  // know a file by more than one spelling of its name.
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(normal, ec));
}

std::optional<std::vector<std::pair<PathText, NormalPaths::EntryType>>> NormalPaths::List(const PathText& folder) {
#ifdef _WIN32
  // The C runtime's listing tells no types: each file is asked on its own.
  (void)folder;
  return std::nullopt;
#else
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::pair<PathText, EntryType>> entries;
  while (const dirent* entry = ::readdir(dir)) {
    entries.emplace_back(entry->d_name, entry->d_type == DT_LNK       ? EntryType::kSymlink
                                   : entry->d_type == DT_UNKNOWN ? EntryType::kUnknown
                                                                 : EntryType::kOther);
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end());
  return entries;
#endif
}

}  // namespace velomark::project
