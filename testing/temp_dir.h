// Scratch folders and whole-file helpers for tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velomark::testing {

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder with its trailing separator, as a host reports a project directory.
  std::string dir() const;
  // Full path of a file in the folder.
  std::string file(const std::string& name) const;
  // Names of everything in the folder, sorted.
  std::vector<std::string> List() const;

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace velomark::testing
