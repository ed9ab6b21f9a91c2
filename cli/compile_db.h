// The object files of a build, as its compilation database (compile_commands.json) names them.
#pragma once

#include <filesystem>
#include <map>
#include <optional>

namespace velomark::cli {

// Absolute and lexically normal, with symlinks resolved as far as the path exists, so that two
// spellings of one file compare equal.
std::filesystem::path NormalPath(const std::filesystem::path& path);

class CompilationDatabase {
 public:
  // Throws CommandError when the file cannot be read or is not a compilation database.
  static CompilationDatabase Read(const std::filesystem::path& file);

  // The object that the build makes from `source`: the first entry for it that names one.
  std::optional<std::filesystem::path> ObjectFor(const std::filesystem::path& source) const;

 private:
  std::map<std::filesystem::path, std::filesystem::path> objects_;  // NormalPath of the source
};

}  // namespace velomark::cli
