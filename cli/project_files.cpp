// Which files of the disk make up the project: headers and sources found under the paths given.
#include "cli/project_files.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "cli/command_error.h"
#include "cli/compile_db.h"
#include "cli/process.h"

namespace velomark::cli {
namespace fs = std::filesystem;

namespace {

// Builds the project's lists of headers and sources. CollectProjectFiles hands the request to a
// Collector: paths come first, with folders walked recursively and files sorted into kinds by
// extension, then the files listed explicitly. Both ways meet in Add, which keys files by their
// resolved path, so that one reached by two spellings is listed once, and Result turns that map
// into two sorted lists.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class Collector {
 public:
  explicit Collector(const std::optional<fs::path>& buildFolder) : buildFolder_(buildFolder) {}

  void AddPath(const fs::path& given) {
    fs::path path = AbsoluteNormal(given);
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    // status follows symlinks, so a link whose target is gone counts as missing too.
    if (!fs::exists(status)) throw CommandError("cannot find " + given.string());
    if (fs::is_directory(status)) return Walk(path);
    if (!fs::is_regular_file(status)) throw CommandError(given.string() + " is not a regular file");
    std::optional<FileKind> kind = KindByName(path);
    if (!kind)
      throw CommandError(given.string() +
                         " is neither a header (.h, .inc) nor a source (.c, .s, .asm); list it with --header or --source");
    Add(normal_(path), path, *kind, false);
  }

  // A file listed explicitly: it keeps the kind given, even when a search also finds it.
  void AddFile(const fs::path& given, FileKind kind) {
    fs::path path = AbsoluteNormal(given);
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) throw CommandError("cannot find " + given.string());
    if (!fs::is_regular_file(status)) throw CommandError(given.string() + " is not a file");
    Add(normal_(path), path, kind, true);
  }

  // The map has no dependable order; sorting by path gives the same lists for the same files.
  ProjectFiles Result() const {
    ProjectFiles files;
    for (const auto& [key, file] : files_)
      (file.kind == FileKind::kHeader ? files.headers : files.sources).push_back(file.path);
    std::sort(files.headers.begin(), files.headers.end());
    std::sort(files.sources.begin(), files.sources.end());
    return files;
  }

 private:
  struct File {
    fs::path path;
    FileKind kind;
    bool listed;
  };

  // The first entry for a key stays, except that a listed file replaces one merely found. Between
  // two listed entries the first wins: a file given with both --header and --source is a header,
  // as headers are added first.
  void Add(const PathText& key, const fs::path& path, FileKind kind, bool listed) {
    auto [it, added] = files_.try_emplace(key, File{path, kind, listed});
    if (!added && listed && !it->second.listed) it->second = File{path, kind, listed};
  }

  bool IsBuildFolder(const fs::path& folder) const {
    std::error_code ec;
    return buildFolder_ && fs::equivalent(folder, *buildFolder_, ec);
  }

  void Walk(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    // Errors land in ec instead of being thrown, and end the loop; the test after it tells a
    // failure from the folder's end. Collecting the entries first closes this folder before Walk
    // goes deeper.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) throw CommandError("cannot read the folder " + folder.string() + ": " + ec.message());
    std::sort(entries.begin(), entries.end());
    for (const fs::directory_entry& entry : entries) {
      const fs::path& path = entry.path();
      std::string name = path.filename().string();
      if (entry.is_directory(ec)) {
        // Symlinked folders could lead in circles or out of the project.
        if (name[0] == '.' || entry.is_symlink(ec) || IsBuildFolder(path)) continue;
        Walk(path);
      } else if (entry.is_regular_file(ec) && path.extension() != ".bak") {
        if (std::optional<FileKind> kind = KindByName(path)) Add(normal_(entry), path, *kind, false);
      }
    }
  }

  std::optional<fs::path> buildFolder_;
  NormalPaths normal_;
  std::unordered_map<PathText, File> files_;  // by NormalPath, so that a file reached twice counts once
};

}  // namespace

// Case does not count: MAIN.C is a source. For other extensions AddPath reports an error, while
// Walk passes the file over.
std::optional<FileKind> KindByName(const fs::path& file) {
  std::string extension = Lower(file.extension().string());
  if (extension == ".h" || extension == ".inc") return FileKind::kHeader;
  if (extension == ".c" || extension == ".s" || extension == ".asm") return FileKind::kSource;
  return std::nullopt;
}

ProjectFiles CollectProjectFiles(const FileRequest& request) {
  Collector collector(request.buildFolder);
  for (const fs::path& path : request.paths) collector.AddPath(path);
  for (const fs::path& path : request.headers) collector.AddFile(path, FileKind::kHeader);
  for (const fs::path& path : request.sources) collector.AddFile(path, FileKind::kSource);
  return collector.Result();
}

fs::path AbsoluteNormal(const fs::path& path) {
  fs::path normal = SystemNormal(path);
  // Drops a trailing separator, so that /w/src/ and /w/src are alike. The root has no file name
  // either, but must stay whole.
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

std::string LocationOf(const fs::path& file, const fs::path& projectDir) {
  // With the project in /w, /w/src/a.c becomes src/a.c. /x/a.c would become ../x/a.c, so its full
  // path is shown instead; the result is empty when no relative path exists, as between two
  // Windows drives.
  fs::path relative = file.lexically_relative(projectDir);
  if (relative.empty() || *relative.begin() == "..") return file.string();
  return relative.generic_string();
}

}  // namespace velomark::cli
