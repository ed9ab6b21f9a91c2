// Which files of the disk make up the project: headers and sources found under the paths given.
#include "project/project_files.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <type_traits>
#include <unordered_map>

#include "platform/folder_listing.h"
#include "base/command_error.h"

namespace velomark::project {
namespace fs = std::filesystem;

namespace {

using PathView = std::basic_string_view<PathText::value_type>;

const PathText kGitignore = fs::path(".gitignore").native();

bool EndsWith(PathView text, std::string_view end) {
  return text.size() >= end.size() && std::equal(end.begin(), end.end(), text.end() - end.size());
}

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

// True when `text` is `lower` but for the case of its ASCII letters.
template <class Char>
bool EqualsLower(std::basic_string_view<Char> text, std::string_view lower) {
  return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](Char c, char l) {
           return (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) == static_cast<unsigned char>(l);
         });
}

// Headers are *.h and *.inc, sources *.c, *.s and *.asm, in any case; a name that begins with
// its only "." has no extension.
template <class Char>
std::optional<FileKind> KindOfName(std::basic_string_view<Char> name) {
  std::size_t dot = name.rfind(Char('.'));
  if (dot == name.npos || dot == 0) return std::nullopt;
  const std::basic_string_view<Char> extension = name.substr(dot);
  for (const char* header : {".h", ".inc"})
    if (EqualsLower(extension, header)) return FileKind::kHeader;
  for (const char* source : {".c", ".s", ".asm"})
    if (EqualsLower(extension, source)) return FileKind::kSource;
  return std::nullopt;
}

class Collector {
 public:
  explicit Collector(const FileRequest& request)
      : buildFolder_(request.buildFolder),
        stat_(request.stat),
        pool_(request.pool),
        passOverUnreadable_(request.passOverUnreadable),
        gitignores_(request.gitignores),
        readOnly_(request.readOnly),
        passOverHeader_(request.passOverHeader) {
    if (buildFolder_) buildKey_ = normal_(*buildFolder_);
    for (const fs::path& folder : request.writableBelow) writableBelow_.push_back(AsOnDisk(folder).native());
  }

  // A name the disk fails to look up is not one that is missing.
  static void RefuseWhatFails(const fs::path& given, const std::error_code& ec) {
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      throw RunFailure(given.string() + " cannot be looked at (" + ec.message() + ")");
  }

  void AddPath(const fs::path& given) {
    fs::path path = AsOnDisk(given);
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    RefuseWhatFails(given, ec);
    if (!fs::exists(status)) throw CommandError("cannot find " + given.string());
    if (fs::is_directory(status)) return Walk(path);
    if (!fs::is_regular_file(status)) throw CommandError(given.string() + " is not a regular file");
    std::optional<FileKind> kind = KindByName(path);
    if (!kind)
      throw CommandError(
          given.string() +
          " is neither a header (.h, .inc) nor a source (.c, .s, .asm); list it with --header or --source");
    Add(normal_(path), path.native(), *kind, false);
  }

  // A file listed explicitly: it keeps the kind given, even when a search also finds it.
  void AddFile(const fs::path& given, FileKind kind) {
    fs::path path = AsOnDisk(given);
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    RefuseWhatFails(given, ec);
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
    std::sort(gitignoresFound_.begin(), gitignoresFound_.end(),
              [](const auto& a, const auto& b) { return PathLess(a.first, b.first); });
    std::sort(gitignoresNoFiles_.begin(), gitignoresNoFiles_.end(), PathLess);
    return {std::move(files_[0]),
            std::move(files_[1]),
            std::move(gitignoresFound_),
            {keyed_[0], keyed_[1]},
            std::move(gitignoresNoFiles_)};
  }

 private:
  // Where a file came from, for KeepEachFileOnce.
  struct Origin {
    std::uint32_t sequence;  // in the order added
    bool listed;
  };

  static std::size_t Index(FileKind kind) { return kind == FileKind::kHeader ? 0 : 1; }

  // One search finds each file once; more than one, or a listed file, may find one again.
  void Add(PathText key, PathText path, FileKind kind, bool listed, std::optional<FileStat> stat = std::nullopt,
           bool writable = false) {
    if (kind == FileKind::kHeader &&
        PassedOver(PathView(path).substr(path.find_last_of(fs::path::preferred_separator) + 1)))
      return;
    if (listed || !searching_ || searches_ > 1) mayRepeat_ = true;
    if (!searching_) addedOutsideSearch_ = true;
    std::unique_ptr<const PathText> own;
    if (!key.empty() && key != path) {
      keyed_[Index(kind)] = true;
      own = std::make_unique<const PathText>(std::move(key));
    }
    files_[Index(kind)].push_back({std::move(path), std::move(own), stat, !readOnly_ || writable});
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
      } else if (origins_[ref.kind][ref.index].listed &&
                 !origins_[kept[it->second].kind][kept[it->second].index].listed) {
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

  // Folders are listed a depth at a time, through the pool; what they hold is added in folder
  // order, so the result does not depend on the threads. Keys are made from the folder's: one
  // resolution per search rather than per file. The lists are grown once to their final size and
  // filled on the pool, folder by folder: a file is never held twice, and the caller's thread
  // does no work per file.
  void Walk(const fs::path& folder) {
    ++searches_;
    searching_ = true;
    std::vector<std::vector<Listing>> levels;
    std::vector<Folder> level{{folder.native(), normal_(folder), WritableBelow(folder.native(), false)}};
    while (!level.empty()) {
      std::vector<Listing> listings(level.size());
      ForEach(level.size(), [&](std::size_t i) {
        try {
          listings[i] = List(std::move(level[i]));
        } catch (...) {
          listings[i].failure = std::current_exception();  // a pool's loop must not throw
        }
      });
      std::vector<Folder> next;
      for (Listing& listing : listings) {
        if (listing.failure) std::rethrow_exception(listing.failure);
        if (!listing.error.empty()) {
          // Only a folder closed to the user is passed over, and only one whose files are read
          // alone; a listing that the disk cuts short would pass for a folder with fewer files.
          if (!passOverUnreadable_ || !listing.denied || listing.folder.writable) throw RunFailure(listing.error);
          Warn(listing.error + "; the IDs that its files hold are not known");
        }
        for (auto& gitignore : listing.gitignores) gitignoresFound_.push_back(std::move(gitignore));
        for (auto& gitignore : listing.gitignoresNoFiles) gitignoresNoFiles_.push_back(std::move(gitignore));
        listing.firstChild = next.size();
        for (Folder& sub : listing.folders) next.push_back(std::move(sub));
        listing.folders.clear();
      }
      levels.push_back(std::move(listings));
      level = std::move(next);
    }
    // Each folder's entries come sorted by name, its subfolders among its files: visited depth
    // first, they give the files in path order, which saves sorting them all. The visit goes from
    // stretch to stretch of a folder's files between its subfolders, and notes where each goes.
    struct Visit {
      std::size_t depth, listing, item;
    };
    std::size_t at[2] = {files_[0].size(), files_[1].size()};
    std::uint32_t sequence = added_;
    std::vector<Listing*> withFiles;
    std::vector<Visit> stack{{0, 0, 0}};
    while (!stack.empty()) {
      Visit& v = stack.back();
      Listing& listing = levels[v.depth][v.listing];
      if (v.item == 0 && !listing.files.empty()) withFiles.push_back(&listing);
      if (v.item == listing.order.size()) {
        stack.pop_back();
        continue;
      }
      const std::uint32_t item = listing.order[v.item++];
      if (item & kFolderItem) {
        stack.push_back({v.depth + 1, listing.firstChild + (item & ~kFolderItem), 0});
        continue;
      }
      Stretch& stretch = listing.stretches[item];
      stretch.sequence = sequence;
      sequence += stretch.end - stretch.begin;
      for (std::size_t k = 0; k < 2; ++k) {
        stretch.at[k] = at[k];
        at[k] += stretch.count[k];
      }
    }
    added_ = sequence;
    for (std::size_t k = 0; k < 2; ++k) {
      files_[k].reserve(at[k]);
      origins_[k].reserve(at[k]);
    }
    if (pool_)
      pool_->TouchPages(
          {SparePages(files_[0]), SparePages(files_[1]), SparePages(origins_[0]), SparePages(origins_[1])});
    // Reserved already, so growing cannot fail: the four lists at once, a thread each, as a list's
    // construction on one thread is as long as a pass over it.
    ForEach(4, [&](std::size_t list) {
      const std::size_t k = list % 2;
      list < 2 ? files_[k].resize(at[k]) : origins_[k].resize(at[k]);
    });
    std::atomic<bool> keyed[2] = {false, false};
    std::vector<std::exception_ptr> failures(withFiles.size());
    ForEach(withFiles.size(), [&](std::size_t i) {
      try {
        Fill(*withFiles[i], keyed);
      } catch (...) {
        failures[i] = std::current_exception();  // a pool's loop must not throw
      }
      *withFiles[i] = Listing();  // all used: its memory can go
    });
    for (const std::exception_ptr& failure : failures)
      if (failure) std::rethrow_exception(failure);
    if (searches_ > 1) mayRepeat_ = true;
    for (std::size_t k = 0; k < 2; ++k) keyed_[k] = keyed_[k] || keyed[k];
    searching_ = false;
  }

  struct Folder {
    PathText path, key;
    bool writable;  // of a read-only search: its files may be written all the same
  };
  // A file found: its name in the listing's `names`.
  struct FoundName {
    std::uint32_t at, size;
    FileKind kind;
  };
  // Files of one folder that come one after another in path order, between its subfolders.
  struct Stretch {
    std::uint32_t begin, end;         // in the listing's files
    std::uint32_t count[2] = {0, 0};  // headers, sources
    std::uint32_t sequence = 0;       // of the first, in the order added
    std::size_t at[2] = {0, 0};       // where its first header, its first source goes
  };
  static constexpr std::uint32_t kFolderItem = 0x80000000u;
  struct Listing {
    Folder folder;
    std::vector<Folder> folders;
    PathText names;  // the files' names, one after another
    std::vector<FoundName> files;
    std::vector<std::uint32_t> order;  // by name: stretches of files, and folders marked with kFolderItem
    std::vector<Stretch> stretches;
    std::size_t firstChild = 0;  // where its folders' listings begin in the next level
    PathText key;                // the folder's; empty where it is the folder's path
    std::vector<std::pair<PathText, std::optional<FileStat>>> gitignores;
    std::vector<PathText> gitignoresNoFiles;
    std::string error;
    bool denied = false;  // for want of permission
    std::exception_ptr failure;
  };

  // One listing's files written into their places in the lists.
  void Fill(const Listing& listing, std::atomic<bool> (&keyed)[2]) {
    const FolderFiles beside = stat_ ? FolderFiles(listing.folder.path) : FolderFiles();
    const bool writable = !readOnly_ || listing.folder.writable;
    for (const Stretch& stretch : listing.stretches) {
      std::size_t next[2] = {stretch.at[0], stretch.at[1]};
      std::uint32_t sequence = stretch.sequence;
      for (std::uint32_t j = stretch.begin; j < stretch.end; ++j) {
        const FoundName& f = listing.files[j];
        const std::size_t k = Index(f.kind), index = next[k]++;
        const PathView name = PathView(listing.names).substr(f.at, f.size);
        ProjectFile& file = files_[k][index];
        file.path = JoinName(listing.folder.path, name);
        // A file's key is its folder's key and its name.
        if (!listing.key.empty()) {
          file.key = std::make_unique<const PathText>(JoinName(listing.key, name));
          keyed[k] = true;
        }
        if (stat_) file.stat = beside.Stat(PathText(name));
        file.writable = writable;
        origins_[k][index] = {sequence++, false};
      }
    }
  }

  // One folder's files and subfolders; touches nothing shared, so that folders can be listed at once.
  Listing List(Folder folder) const {
    Listing listing;
    if (folder.key != folder.path) listing.key = folder.key;
    const FolderReader reader(folder.path);
    listing.folder = std::move(folder);
    const Folder& here = listing.folder;
    if (!reader.error().empty()) {
      listing.error = "cannot read the folder " + fs::path(here.path).string() + ": " + reader.error();
      listing.denied = reader.denied();
      return listing;
    }
    // Sized once: a million files' names are held until their folder's files are filled in.
    std::size_t names = 0;
    for (const FolderEntry& entry : reader.entries()) names += entry.name.size();
    listing.names.reserve(names);
    listing.files.reserve(reader.entries().size());
    for (const FolderEntry& entry : reader.entries()) {
      const PathText& name = entry.name;
      if (entry.type == EntryType::kFolder) {
        // Symlinked folders could lead in circles or out of the project.
        if (name[0] == '.' || entry.link) continue;
        PathText path = JoinName(here.path, name), key = JoinName(here.key, name);
        if (IsBuildFolder(path, key)) continue;
        listing.order.push_back(kFolderItem | static_cast<std::uint32_t>(listing.folders.size()));
        const bool writable = WritableBelow(path, here.writable);
        listing.folders.push_back({std::move(path), std::move(key), writable});
      } else if (gitignores_ && name == kGitignore) {
        if (entry.type == EntryType::kFile)
          listing.gitignores.emplace_back(JoinName(here.path, name), reader.Stat(name));
        else
          listing.gitignoresNoFiles.push_back(JoinName(here.path, name));
      } else if (entry.type == EntryType::kFile && !entry.link && !EndsWith(name, ".bak")) {
        // A file reached through a symlink is another name of a file: its own name is the one
        // numbered, where the search finds it, and a link is never written through or replaced.
        // One that leads outside the project is not followed at all.
        std::optional<FileKind> kind = KindOfName(PathView(name));
        if (kind && !(*kind == FileKind::kHeader && PassedOver(PathView(name)))) {
          const auto file = static_cast<std::uint32_t>(listing.files.size());
          if (listing.order.empty() || (listing.order.back() & kFolderItem)) {
            listing.order.push_back(static_cast<std::uint32_t>(listing.stretches.size()));
            listing.stretches.push_back({file, file});
          }
          Stretch& stretch = listing.stretches.back();
          ++stretch.end;
          ++stretch.count[Index(*kind)];
          listing.files.push_back(
              {static_cast<std::uint32_t>(listing.names.size()), static_cast<std::uint32_t>(name.size()), *kind});
          listing.names += name;
        }
      }
    }
    return listing;
  }

  bool PassedOver(std::basic_string_view<PathText::value_type> headerName) const {
    return passOverHeader_ && passOverHeader_(headerName);
  }

  bool WritableBelow(const PathText& path, bool parent) const {
    return parent || std::find(writableBelow_.begin(), writableBelow_.end(), path) != writableBelow_.end();
  }

  bool IsBuildFolder(const PathText& path, const PathText& key) const {
    if (!buildKey_) return false;
    if (OneSpellingPerFile()) return key == *buildKey_;
    std::error_code ec;
    return fs::equivalent(fs::path(path), *buildFolder_, ec);
  }

  // Calls `body` for 0 to count - 1, through the pool when there is one.
  void ForEach(std::size_t count, const std::function<void(std::size_t)>& body) const {
    if (pool_) return pool_->ForEach(count, body);
    for (std::size_t i = 0; i < count; ++i) body(i);
  }

  std::optional<fs::path> buildFolder_;
  bool stat_;
  ThreadPool* pool_;
  bool passOverUnreadable_;
  bool gitignores_;
  bool readOnly_;
  std::function<bool(std::basic_string_view<PathText::value_type>)> passOverHeader_;
  std::vector<PathText> writableBelow_;
  std::vector<std::pair<PathText, std::optional<FileStat>>> gitignoresFound_;
  std::vector<PathText> gitignoresNoFiles_;
  NormalPaths normal_;
  std::optional<PathText> buildKey_;
  std::vector<ProjectFile> files_[2];  // headers, sources
  std::vector<Origin> origins_[2];
  std::uint32_t added_ = 0;
  int searches_ = 0;
  bool searching_ = false;
  bool mayRepeat_ = false;
  bool keyed_[2] = {false, false};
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

std::optional<FileKind> KindByName(const fs::path& file) {
  const std::string name = file.filename().string();
  return KindOfName(std::string_view(name));
}

ProjectFiles CollectProjectFiles(const FileRequest& request) {
  Collector collector(request);
  for (const fs::path& path : request.paths) collector.AddPath(path);
  for (const fs::path& path : request.headers) collector.AddFile(path, FileKind::kHeader);
  for (const fs::path& path : request.sources) collector.AddFile(path, FileKind::kSource);
  return collector.Result();
}

bool SearchReaches(const fs::path& root, const fs::path& folder, const std::optional<fs::path>& buildFolder) {
  const fs::path top = AsOnDisk(root), rest = AsOnDisk(folder).lexically_relative(top);
  if (rest.empty() || *rest.begin() == "..") return false;
  fs::path at = top;
  std::error_code ec;
  for (const fs::path& name : rest) {
    if (name == ".") continue;
    at /= name;
    const fs::file_status status = fs::symlink_status(at, ec);
    if (name.native()[0] == '.' || !fs::is_directory(status)) return false;
    if (buildFolder && fs::equivalent(at, *buildFolder, ec)) return false;
  }
  return true;
}

ProjectFiles WithTheRestReadOnly(ProjectFiles writable, ProjectFiles all) {
  std::vector<ProjectFile>* lists[2] = {&all.headers, &all.sources};
  const auto less = [](const ProjectFile& a, const PathText& path) { return PathLess(a.path, path); };
  // Where each list holds a file: by its path, or by a spelling through a symlink, which is rare
  // enough to be looked up in a small index of the entries whose key is not their path. The index
  // is made only for a list that has such entries at all, so that a run over a few files of a big
  // project does not go through the walk's whole list.
  std::optional<std::unordered_map<PathText, std::size_t>> linked[2];
  auto find = [&](std::size_t k, const ProjectFile& file) -> std::optional<std::size_t> {
    const std::vector<ProjectFile>& list = *lists[k];
    for (const PathText* path : {&file.path, &file.Key()}) {
      auto at = std::lower_bound(list.begin(), list.end(), *path, less);
      if (at != list.end() && at->path == *path && at->Key() == file.Key())
        return static_cast<std::size_t>(at - list.begin());
    }
    if (!all.keyed[k]) return std::nullopt;
    if (!linked[k]) {
      linked[k].emplace();
      for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].key) linked[k]->emplace(*list[i].key, i);
    }
    auto it = linked[k]->find(file.Key());
    return it == linked[k]->end() ? std::nullopt : std::optional(it->second);
  };
  // Decided against the lists as they are, then carried out: a named file takes the place of the
  // walk's, and one named with a kind of its own leaves the other list, whatever its name says.
  std::vector<std::pair<std::size_t, ProjectFile*>> named[2];
  std::vector<std::size_t> gone[2];
  std::vector<ProjectFile> extra[2];
  for (std::size_t k = 0; k < 2; ++k) {
    for (ProjectFile& file : k == 0 ? writable.headers : writable.sources) {
      if (std::optional<std::size_t> there = find(1 - k, file)) gone[1 - k].push_back(*there);
      if (std::optional<std::size_t> there = find(k, file))
        named[k].emplace_back(*there, &file);
      else
        extra[k].push_back(std::move(file));
    }
  }
  // In place, touching only the few files named: the walk's list of a hundred thousand files,
  // already read-only, is neither copied nor gone through.
  for (std::size_t k = 0; k < 2; ++k) {
    std::vector<ProjectFile>& list = *lists[k];
    for (const auto& [at, file] : named[k]) list[at] = std::move(*file);
    std::size_t kept = list.size();
    if (!gone[k].empty()) {
      std::sort(gone[k].begin(), gone[k].end());
      kept = 0;
      for (std::size_t i = 0, g = 0; i < list.size(); ++i) {
        if (g < gone[k].size() && gone[k][g] == i) {
          while (g < gone[k].size() && gone[k][g] == i) ++g;
          continue;
        }
        if (kept != i) list[kept] = std::move(list[i]);
        ++kept;
      }
      list.resize(kept);
    }
    if (extra[k].empty()) continue;
    all.keyed[k] = all.keyed[k] || writable.keyed[k];
    for (ProjectFile& file : extra[k]) list.push_back(std::move(file));
    std::inplace_merge(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(kept), list.end(),
                       [](const ProjectFile& a, const ProjectFile& b) { return PathLess(a.path, b.path); });
  }
  return all;
}

std::string_view LocationOf(const PathText& file, const fs::path& projectDir, std::string& buffer) {
  if (std::optional<std::string_view> below = NarrowTextBelow(file, projectDir.native())) return *below;
  buffer = LocationOf(fs::path(file), projectDir);
  return buffer;
}

std::string LocationOf(const PathText& file, const fs::path& projectDir) {
  if (std::optional<std::string_view> below = NarrowTextBelow(file, projectDir.native())) return std::string(*below);
  return LocationOf(fs::path(file), projectDir);
}

std::string LocationOf(const fs::path& file, const fs::path& projectDir) {
  std::optional<std::string_view> below = NarrowTextBelow(file.native(), projectDir.native());
  if (below && below->size() != file.native().size()) return std::string(*below);
  fs::path relative = file.lexically_relative(projectDir);
  // Through Utf8, which spells every name the file system holds.
  if (relative.empty() || *relative.begin() == "..") return Utf8(file.native());
  return Utf8(relative.generic_string<PathText::value_type>());
}

}  // namespace velomark::project
