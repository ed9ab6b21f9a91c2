// Which files of the disk make up the project: headers and sources found under the paths given.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_stat.h"
#include "platform/thread_pool.h"
#include "project/normal_paths.h"

namespace velomark::project {

enum class FileKind { kHeader, kSource };

// Headers are *.h and *.inc, sources *.c, *.s and *.asm, in any case.
std::optional<FileKind> KindByName(const std::filesystem::path& file);

struct FileRequest {
  std::vector<std::filesystem::path> paths;    // files or folders, classified by name
  std::vector<std::filesystem::path> headers;  // files listed as headers whatever their names
  std::vector<std::filesystem::path> sources;
  std::optional<std::filesystem::path> buildFolder;  // never searched
  bool stat = false;                                 // note what each file found by a search is, as it is found
  ThreadPool* pool = nullptr;                        // lists folders at once; none: on the caller's thread only
  bool passOverUnreadable = false;                   // a folder that cannot be read is named in a warning, not an error
  bool readOnly = false;                             // the files found are read for their IDs alone, never written
  // Of a read-only search: folders that it reaches whose files may be written all the same, so that
  // one search serves a run over folders of the project.
  std::vector<std::filesystem::path> writableBelow;
  bool gitignores = false;  // note the .gitignore files that a search passes
  // Headers, by name, that are not the project's own and are left out wherever they are found.
  std::function<bool(std::basic_string_view<std::filesystem::path::value_type>)> passOverHeader;
};

// An absolute, lexically normal path and its NormalPath (the key a compilation database knows it by).
// A project holds a million of them: most have no key of their own, which costs a pointer.
struct ProjectFile {
  std::filesystem::path::string_type path;
  std::unique_ptr<const std::filesystem::path::string_type> key;  // none where it is `path` itself
  std::optional<FileStat> stat;                                   // when asked for, of a file that a search found
  bool writable = true;                                           // false: read for the IDs it holds, never written
  const std::filesystem::path::string_type& Key() const { return key ? *key : path; }
};

// Each file once, each list sorted.
struct ProjectFiles {
  std::vector<ProjectFile> headers;
  std::vector<ProjectFile> sources;
  // When asked for: the .gitignore files in the folders searched, sorted, each with its stat as
  // the search saw it (none where that is not cheap).
  std::vector<std::pair<std::filesystem::path::string_type, std::optional<FileStat>>> gitignores;
  // Whether an entry of headers, of sources, may have a key of its own: a search through no
  // symlink gives none, and a lookup then needs no index of keys.
  bool keyed[2] = {false, false};
  // With the .gitignore files: those entries of the name that are no regular file (a FIFO, say),
  // which git would wait on, sorted.
  std::vector<std::filesystem::path::string_type> gitignoresNoFiles;
};

// The paths (or keys) of some files, to look other paths up in; built without an allocation per file.
class PathSet {
 public:
  PathSet(const std::vector<ProjectFile>& files, bool keys);
  bool contains(const std::filesystem::path::string_type& path) const;

 private:
  std::vector<const std::filesystem::path::string_type*> slots_;  // open addressing; a power of two
};

// Searches folders recursively, passing over hidden folders, the build folder, folders and files
// reached through symlinks and ".bak" files. Throws CommandError for a missing path, a named file of
// neither kind or a folder that cannot be read.
ProjectFiles CollectProjectFiles(const FileRequest& request);

// Whether a search of `root` lists `folder` under that same path: it lies below, through no
// symlink, hidden folder or build folder.
bool SearchReaches(const std::filesystem::path& root, const std::filesystem::path& folder,
                   const std::optional<std::filesystem::path>& buildFolder);

// `writable` with the files of `all` that it does not hold added, each list still sorted; `all`'s
// files are those of a read-only search (FileRequest::readOnly), and stay so.
ProjectFiles WithTheRestReadOnly(ProjectFiles writable, ProjectFiles all);

// The host's location of a file: relative to the project directory when below it, else absolute.
std::string LocationOf(const std::filesystem::path& file, const std::filesystem::path& projectDir);
std::string LocationOf(const std::filesystem::path::string_type& file, const std::filesystem::path& projectDir);
// The same for an absolute, normal path: a view into `file` on POSIX, without a copy; on Windows,
// whose paths are not narrow text, into `buffer`.
std::string_view LocationOf(const PathText& file, const std::filesystem::path& projectDir, std::string& buffer);

}  // namespace velomark::project
