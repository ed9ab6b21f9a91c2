// The object files of a build, as its compilation database (compile_commands.json) names them.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "project/normal_paths.h"
#include "project/project_files.h"

namespace velomark::project {

// A path's text as UTF-8 and back, for files that outlive the run on any platform.
using velomark::PathFromUtf8;
using velomark::Utf8;

// A database's entries as it names them: each source and its object absolute and lexically
// normal, in the database's order.
using DatabaseEntries = std::vector<std::pair<PathText, PathText>>;

// The run's sources, handed to a database's reader while it reads: their entries are left out from
// the moment they are known, so that a million of them are never held. Set once, on another thread.
class RunSources {
 public:
  // `sources` must stay as they are until every reading that was handed this ends.
  void Set(const std::vector<ProjectFile>& sources);
  // None until Set.
  const PathSet* get() const { return set_.load(std::memory_order_acquire); }

 private:
  std::unique_ptr<const PathSet> owned_;
  std::atomic<const PathSet*> set_{nullptr};
};

class CompilationDatabase {
 public:
  // Throws CommandError when the file cannot be read or is not a compilation database.
  // The entries of `leaveOut`'s sources are left out once it is set.
  static DatabaseEntries ReadEntries(const std::filesystem::path& file, const RunSources* leaveOut = nullptr);
  // The entries whose source is one that `inRun` accepts are left out.
  static CompilationDatabase FromEntries(const DatabaseEntries& entries,
                                         const std::function<bool(const PathText&)>& inRun = {});
  // Throws CommandError when the file cannot be read or is not a compilation database. The
  // entries whose source, absolute and lexically normal, is one that `inRun` accepts are left out.
  static CompilationDatabase Read(const std::filesystem::path& file,
                                  const std::function<bool(const PathText&)>& inRun = {});

  // The object that the build makes from `source`: the first entry for it that names one.
  std::optional<std::filesystem::path> ObjectFor(const std::filesystem::path& source) const;
  // Every source with its object, by the NormalPath of the source.
  const std::unordered_map<PathText, PathText>& Objects() const { return objects_; }

 private:
  std::unordered_map<PathText, PathText> objects_;  // by NormalPath of the source
  mutable NormalPaths normal_;
};

}  // namespace velomark::project
