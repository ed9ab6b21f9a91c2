// Which files of the disk make up the project: headers and sources found under the paths given.
#include "project/project_files.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <tuple>
#include <thread>
#include <unordered_map>

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#endif

#include "project/command_error.h"
#include "project/compile_db.h"
#include "platform/process.h"

namespace velomark::project {
namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
bool EndsWith(const std::string& text, const char* end) {
  std::size_t n = std::strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}
#endif

// The order of path::compare on absolute, normal paths: component by component, which is byte
// order with the separator below every other byte.
bool PathLess(const PathText& a, const PathText& b) {
  using Char = PathText::value_type;
  // The paths of one search share long prefixes: skip them a word at a time.
  const std::size_t n = std::min(a.size(), b.size());
  constexpr std::size_t kStep = 8 / sizeof(Char);
  std::size_t i = 0;
  while (i + kStep <= n && std::memcmp(a.data() + i, b.data() + i, kStep * sizeof(Char)) == 0) i += kStep;
  while (i < n && a[i] == b[i]) ++i;
  if (i == b.size()) return false;
  if (i == a.size()) return true;
  auto rank = [](Char c) -> std::uint32_t {
    return c == fs::path::preferred_separator ? 0 : static_cast<std::make_unsigned_t<Char>>(c) + 1u;
  };
  return rank(a[i]) < rank(b[i]);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Headers are *.h and *.inc, sources *.c, *.s and *.asm, in any case; a name that begins with
// its only "." has no extension.
std::optional<FileKind> KindOfName(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string extension = Lower(name.substr(dot));
  if (extension == ".h" || extension == ".inc") return FileKind::kHeader;
  if (extension == ".c" || extension == ".s" || extension == ".asm") return FileKind::kSource;
  return std::nullopt;
}


class Collector {
 public:
  Collector(const std::optional<fs::path>& buildFolder, bool stat) : buildFolder_(buildFolder), stat_(stat) {
    if (buildFolder_) buildKey_ = normal_(*buildFolder_);
  }

  void AddPath(const fs::path& given) {
    fs::path path = AbsoluteNormal(given);
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) throw CommandError("cannot find " + given.string());
    if (fs::is_directory(status)) return Walk(path);
    if (!fs::is_regular_file(status)) throw CommandError(given.string() + " is not a regular file");
    std::optional<FileKind> kind = KindByName(path);
    if (!kind)
      throw CommandError(given.string() +
                         " is neither a header (.h, .inc) nor a source (.c, .s, .asm); list it with --header or --source");
    Add(normal_(path), path.native(), *kind, false);
  }

  // A file listed explicitly: it keeps the kind given, even when a search also finds it.
  void AddFile(const fs::path& given, FileKind kind) {
    fs::path path = AbsoluteNormal(given);
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) throw CommandError("cannot find " + given.string());
    if (!fs::is_regular_file(status)) throw CommandError(given.string() + " is not a file");
    Add(normal_(path), path.native(), kind, true);
  }

  ProjectFiles Result() {
    if (mayRepeat_) KeepEachFileOnce();
    // One search gives its files in order already.
    if (searches_ != 1 || addedOutsideSearch_) {
      for (std::vector<ProjectFile>& files : files_)
        std::sort(files.begin(), files.end(),
                  [](const ProjectFile& a, const ProjectFile& b) { return PathLess(a.path, b.path); });
    }
    return {std::move(files_[0]), std::move(files_[1])};
  }

 private:
  // Where a file came from, for KeepEachFileOnce.
  struct Origin {
    std::uint32_t sequence;  // in the order added
    bool listed;
  };

  static std::size_t Index(FileKind kind) { return kind == FileKind::kHeader ? 0 : 1; }

  // One search finds each file once; more than one, a listed file or a symlink may find one again.
  void Add(PathText key, PathText path, FileKind kind, bool listed, std::optional<FileStat> stat = std::nullopt) {
    if (listed || !searching_ || searches_ > 1) mayRepeat_ = true;
    if (!searching_) addedOutsideSearch_ = true;
    if (key == path) key.clear();
    files_[Index(kind)].push_back({std::move(path), std::move(key), stat});
    origins_[Index(kind)].push_back({added_++, listed});
  }

  // The first of each file stays, unless a later one was listed with its kind and it was not.
  void KeepEachFileOnce() {
    struct Ref {
      std::uint32_t sequence;
      std::size_t kind, index;
    };
    std::vector<Ref> all;
    for (std::size_t k = 0; k < 2; ++k)
      for (std::size_t i = 0; i < files_[k].size(); ++i) all.push_back({origins_[k][i].sequence, k, i});
    std::sort(all.begin(), all.end(), [](const Ref& a, const Ref& b) { return a.sequence < b.sequence; });
    std::unordered_map<PathText, std::size_t> first;
    std::vector<Ref> kept;
    for (const Ref& ref : all) {
      auto [it, added] = first.try_emplace(files_[ref.kind][ref.index].Key(), kept.size());
      if (added) {
        kept.push_back(ref);
      } else if (origins_[ref.kind][ref.index].listed && !origins_[kept[it->second].kind][kept[it->second].index].listed) {
        kept[it->second] = ref;
      }
    }
    std::sort(kept.begin(), kept.end(), [](const Ref& a, const Ref& b) { return a.sequence < b.sequence; });
    std::vector<ProjectFile> files[2];
    std::vector<Origin> origins[2];
    for (const Ref& ref : kept) {
      files[ref.kind].push_back(std::move(files_[ref.kind][ref.index]));
      origins[ref.kind].push_back(origins_[ref.kind][ref.index]);
    }
    for (std::size_t k = 0; k < 2; ++k) {
      files_[k] = std::move(files[k]);
      origins_[k] = std::move(origins[k]);
    }
    mayRepeat_ = false;
  }

  bool IsBuildFolder(const fs::path& folder) const {
    std::error_code ec;
    return buildFolder_ && fs::equivalent(folder, *buildFolder_, ec);
  }

#ifndef _WIN32
  // readdir with the types it reports, and keys made from the folder's: one resolution per
  // search rather than per file. The folders of each depth are listed on several threads; what
  // they hold is added in folder order, so the result does not depend on the threads.
  void Walk(const fs::path& folder) {
    ++searches_;
    searching_ = true;
    std::vector<std::vector<Listing>> levels;
    std::vector<Folder> level{{folder.native(), normal_(folder)}};
    while (!level.empty()) {
      std::vector<Listing> listings(level.size());
      ForEachIndex(level.size(), [&](std::size_t i) { listings[i] = List(level[i]); });
      std::vector<Folder> next;
      for (Listing& listing : listings) {
        if (!listing.error.empty()) throw CommandError(listing.error);
        listing.firstChild = next.size();
        for (Folder& sub : listing.folders) next.push_back(std::move(sub));
        listing.folders.clear();
      }
      levels.push_back(std::move(listings));
      level = std::move(next);
    }
    // Each folder's entries come sorted by name, its subfolders among its files: visited depth
    // first, they give the files in path order, which saves sorting them all.
    struct Visit {
      std::size_t depth, listing, item;
    };
    std::size_t count[2] = {};
    for (const std::vector<Listing>& listings : levels)
      for (const Listing& listing : listings)
        for (const Found& f : listing.files) ++count[Index(f.kind)];
    for (std::size_t k = 0; k < 2; ++k) {
      files_[k].reserve(files_[k].size() + count[k]);
      origins_[k].reserve(origins_[k].size() + count[k]);
    }
    std::vector<Visit> stack{{0, 0, 0}};
    while (!stack.empty()) {
      Visit& v = stack.back();
      Listing& listing = levels[v.depth][v.listing];
      if (v.item == listing.order.size()) {
        listing = Listing();  // all moved: its memory can go
        stack.pop_back();
        continue;
      }
      const std::uint32_t item = listing.order[v.item++];
      if (item & kFolderItem) {
        stack.push_back({v.depth + 1, listing.firstChild + (item & ~kFolderItem), 0});
        continue;
      }
      Found& f = listing.files[item];
      if (f.link) mayRepeat_ = true;
      // A file's key is its folder's key and its name; only a symlink needs resolving.
      PathText key = f.link ? normal_(fs::path(f.path))
                     : listing.key.empty() ? PathText()
                                           : listing.key + f.path.substr(listing.pathSize);
      Add(std::move(key), std::move(f.path), f.kind, false, f.stat);
    }
    searching_ = false;
  }

  struct Folder {
    std::string path, key;
  };
  struct Found {
    std::string path;
    FileKind kind;
    bool link;
    std::optional<FileStat> stat;
  };
  static constexpr std::uint32_t kFolderItem = 0x80000000u;
  struct Listing {
    std::vector<Folder> folders;
    std::vector<Found> files;
    std::vector<std::uint32_t> order;  // by name: files, and folders marked with kFolderItem
    std::size_t firstChild = 0;        // where its folders' listings begin in the next level
    std::string key;                   // the folder's; empty where it is the folder's path
    std::size_t pathSize = 0;          // of the folder's path
    std::string error;
  };

  // One folder's files and subfolders; touches nothing shared, so that folders can be listed at once.
  Listing List(const Folder& folder) const {
    Listing listing;
    if (folder.key != folder.path) listing.key = folder.key;
    listing.pathSize = folder.path.size();
    DIR* dir = ::opendir(folder.path.c_str());
    if (!dir) {
      listing.error = "cannot read the folder " + folder.path + ": " + std::strerror(errno);
      return listing;
    }
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (const dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") entries.emplace_back(std::move(name), entry->d_type);
    }
    std::sort(entries.begin(), entries.end());
    for (auto& [name, type] : entries) {
      std::string path = folder.path + "/" + name;
      bool link = type == DT_LNK;
      if (type == DT_UNKNOWN || link) {
        struct stat st;
        if (link ? ::stat(path.c_str(), &st) != 0 : ::lstat(path.c_str(), &st) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        // Symlinked folders could lead in circles or out of the project.
        std::string sub = folder.key + "/" + name;
        if (name[0] == '.' || link || (buildKey_ && sub == *buildKey_)) continue;
        listing.order.push_back(kFolderItem | static_cast<std::uint32_t>(listing.folders.size()));
        listing.folders.push_back({std::move(path), std::move(sub)});
      } else if (type == DT_REG && !EndsWith(name, ".bak")) {
        if (std::optional<FileKind> kind = KindOfName(name)) {
          std::optional<FileStat> stat;
          // Beside its folder's listing, as find would: the kernel need not walk the whole path again.
          if (stat_) {
            struct stat st;
            if (::fstatat(::dirfd(dir), name.c_str(), &st, 0) == 0) stat = ToFileStat(st);
          }
          listing.order.push_back(static_cast<std::uint32_t>(listing.files.size()));
          listing.files.push_back({std::move(path), *kind, link, stat});
        }
      }
    }
    ::closedir(dir);
    return listing;
  }

  // Calls `body` for 0 to count - 1 on as many threads as the machine has cores.
  template <class Body>
  static void ForEachIndex(std::size_t count, Body body) {
    const std::size_t threads = std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
    if (threads <= 1) {
      for (std::size_t i = 0; i < count; ++i) body(i);
      return;
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t i; (i = next++) < count;) body(i);
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
  }
#else
  void Walk(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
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
        if (std::optional<FileKind> kind = KindByName(path)) Add(normal_(entry), path.native(), *kind, false);
      }
    }
  }
#endif

  std::optional<fs::path> buildFolder_;
  bool stat_;
  NormalPaths normal_;
  std::optional<PathText> buildKey_;
  std::vector<ProjectFile> files_[2];  // headers, sources
  std::vector<Origin> origins_[2];
  std::uint32_t added_ = 0;
  int searches_ = 0;
  bool searching_ = false;
  bool mayRepeat_ = false;
  bool addedOutsideSearch_ = false;
};

}  // namespace

namespace {

std::size_t HashOf(const PathText& path) { return std::hash<std::basic_string_view<PathText::value_type>>()(path); }

}  // namespace

PathSet::PathSet(const std::vector<ProjectFile>& files, bool keys) {
  std::size_t size = 16;
  while (size < 2 * files.size()) size *= 2;
  slots_.assign(size, nullptr);
  for (const ProjectFile& file : files) {
    const PathText& path = keys ? file.Key() : file.path;
    for (std::size_t i = HashOf(path) & (size - 1);; i = (i + 1) & (size - 1)) {
      if (!slots_[i]) {
        slots_[i] = &path;
        break;
      }
      if (*slots_[i] == path) break;
    }
  }
}

bool PathSet::contains(const PathText& path) const {
  for (std::size_t i = HashOf(path) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
    if (!slots_[i]) return false;
    if (*slots_[i] == path) return true;
  }
}

std::optional<FileKind> KindByName(const fs::path& file) { return KindOfName(file.filename().string()); }

ProjectFiles CollectProjectFiles(const FileRequest& request) {
  Collector collector(request.buildFolder, request.stat);
  for (const fs::path& path : request.paths) collector.AddPath(path);
  for (const fs::path& path : request.headers) collector.AddFile(path, FileKind::kHeader);
  for (const fs::path& path : request.sources) collector.AddFile(path, FileKind::kSource);
  return collector.Result();
}

fs::path AbsoluteNormal(const fs::path& path) {
  fs::path normal = SystemNormal(path);
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

#ifndef _WIN32
std::string_view LocationView(const std::string& file, const fs::path& projectDir) {
  // Both are absolute and normal: below the folder is a matter of its text.
  const std::string& d = projectDir.native();
  if (file.size() > d.size() && file.compare(0, d.size(), d) == 0 && (file[d.size()] == '/' || d == "/"))
    return std::string_view(file).substr(d == "/" ? 1 : d.size() + 1);
  return file;
}
#endif

std::string LocationOf(const PathText& file, const fs::path& projectDir) {
#ifndef _WIN32
  if (!file.empty() && file[0] == '/') return std::string(LocationView(file, projectDir));
#endif
  return LocationOf(fs::path(file), projectDir);
}

std::string LocationOf(const fs::path& file, const fs::path& projectDir) {
#ifndef _WIN32
  if (file.is_absolute()) {
    std::string_view below = LocationView(file.native(), projectDir);
    if (below.size() != file.native().size()) return std::string(below);
  }
#endif
  fs::path relative = file.lexically_relative(projectDir);
  if (relative.empty() || *relative.begin() == "..") return file.string();
  return relative.generic_string();
}

}  // namespace velomark::project
