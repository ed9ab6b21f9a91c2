/*
 * Gives tests their own scratch folder and whole-file reads and writes. The constructor creates
 * the folder and keeps its absolute path, from which the members build names and which the
 * destructor removes. ReadFile and WriteFile throw when a file cannot be opened.
 */
#include "testing/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/file.h"

namespace velomark::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("VELOMARK_TEST_TMP");
  fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
  fs::create_directories(root);
  static std::atomic<unsigned> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    fs::path candidate = root / ("vm" + std::to_string(stamp % 1000000007) + "_" + std::to_string(counter++));
    // False means the name already exists, so the loop retries with the next counter value; other
    // errors throw.
    if (fs::create_directory(candidate)) {
      path_ = fs::absolute(candidate);
      return;
    }
  }
}

TempDir::~TempDir() {
  // With an error code, a failed removal is ignored instead of throwing from the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::dir() const { return path_.string() + kPathSeparator; }
std::string TempDir::file(const std::string& name) const { return dir() + name; }

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
  // Directory iteration order is unspecified, so sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // Binary mode keeps line ends as given.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) { return fs::exists(path); }

}  // namespace velomark::testing
