// The object files of a build, as its compilation database (compile_commands.json) names them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "project/normal_paths.h"

namespace velomark::project {

// A path's text as UTF-8 and back, for files that outlive the run on any platform.
using velomark::PathFromUtf8;
using velomark::Utf8;

// A database's entries as it names them: each source and its object absolute and lexically
// normal, in the database's order.
using DatabaseEntries = std::vector<std::pair<PathText, PathText>>;

class CompilationDatabase {
 public:
  // Throws CommandError when the file cannot be read or is not a compilation database.
  static DatabaseEntries ReadEntries(const std::filesystem::path& file);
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
