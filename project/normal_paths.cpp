// NormalPath and NormalPaths: one spelling for every path of a file.
#include "project/normal_paths.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace velomark::project {
namespace fs = std::filesystem;

std::optional<fs::path> BelowWithoutLinks(const fs::path& projectDir, const std::string& relative) {
  const fs::path path(PathFromUtf8(relative));
  if (relative.empty() || path.is_absolute() || path.has_root_name() || path.lexically_normal() != path) return {};
  fs::path at = projectDir;
  for (auto part = path.begin(); part != path.end(); ++part) {
    if (*part == ".." || *part == ".") return {};
    std::error_code ec;
    if (part != path.begin() && fs::symlink_status(at, ec).type() != fs::file_type::directory) return {};
    at /= *part;
  }
  return at;
}

namespace {

bool IsDots(const PathText& name) {
  return name.empty() || (name[0] == '.' && (name.size() == 1 || (name.size() == 2 && name[1] == '.')));
}

}  // namespace

fs::path NormalPath(const fs::path& path) {
  fs::path normal = AbsoluteNormal(path);
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(normal, ec);
  return DiskSpelling((ec ? normal : resolved).native());
}

fs::path AsOnDisk(const fs::path& path) { return DiskSpelling(AbsoluteNormal(path).native()); }

fs::path AbsoluteNormal(const fs::path& path) {
  fs::path normal = SystemNormal(path);
  // The library leaves a path of slashes alone ("///") as it is.
  if (normal.relative_path().empty()) return normal.root_path();
  if (!normal.has_filename()) normal = normal.parent_path();
  return normal;
}

const PathText& NormalPaths::operator()(const fs::path& path) {
  // Nearly every path is normal already and need not be taken apart.
  if (IsPlainAbsolute(path.native())) return OfNormal(path.native());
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
  // Where names ignore case, the name as its folder lists it.
  if (!OneSpellingPerFile()) file->second = DiskSpelling(file->second, folder.resolved.size());
  return file->second;
}

bool NormalPaths::IsSymlink(Folder& folder, const PathText& folderPath, const PathText& name, const PathText& normal) {
  if (!folder.listed) {
    folder.listed = true;
    folder.entries = ListLinkKinds(folderPath);
  }
  if (folder.entries) {
    auto it = std::lower_bound(folder.entries->begin(), folder.entries->end(), name,
                               [](const auto& entry, const PathText& name) { return entry.first < name; });
    if (it != folder.entries->end() && it->first == name && it->second != LinkKind::kUnknown)
      return it->second == LinkKind::kSymlink;
  }
  // A folder that cannot be read may still be searched; a file system may not tell types, or may
  // know a file by more than one spelling of its name.
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(normal, ec));
}

}  // namespace velomark::project
