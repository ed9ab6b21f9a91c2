// Compares a numbered copy of a bundled project with the expected result, file by file.
#include "testing/example_result.h"

#include <fstream>
#include <set>
#include <sstream>

namespace velomark::testing {
namespace fs = std::filesystem;

namespace {

// Relative paths as the map spells them: UTF-8 with "/".
std::set<fs::path> RelativeFiles(const fs::path& root) {
  std::set<fs::path> files;
  // Directories are left out, so an empty one never counts as a difference.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(root));
  return files;
}

// Through the path itself, which holds any name on any platform.
std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file sets the fail bit of `text`, not of `in`, so it still reads as an empty string;
  // `in` is false when the file could not be opened.
  return in ? text.str() : "(cannot read)";
}

// Appends to the whole name instead of replacing the extension: "src/uart.c" gives
// "src/uart.c.bak".
fs::path WithBak(const fs::path& file) { return fs::path(file.native() + fs::path(".bak").native()); }

}  // namespace

const Fixture& Example() {
  static const Fixture example{VELOMARK_EXAMPLE_DIR, VELOMARK_EXPECTED_EXAMPLE_DIR};
  return example;
}

const Fixture& UnicodeNames() {
  static const Fixture names{VELOMARK_UNICODE_NAMES_DIR, VELOMARK_EXPECTED_UNICODE_NAMES_DIR};
  return names;
}

void CopyProject(const Fixture& fixture, const fs::path& dir) {
  fs::copy(fixture.project, dir, fs::copy_options::recursive);
  const std::set<fs::path> files = RelativeFiles(dir);
  // Takes the time of the first file in path order, so the project must hold at least one file.
  const fs::file_time_type time = fs::last_write_time(dir / *files.begin());
  for (const fs::path& file : files) fs::last_write_time(dir / file, time);
}

std::vector<std::string> DifferencesFromExpected(const Fixture& fixture, const fs::path& dir) {
  std::vector<std::string> differences;
  const std::set<fs::path> expected = RelativeFiles(fixture.numbered);
  for (const fs::path& file : RelativeFiles(dir)) {
    const std::string name = file.generic_string();
    // The command's record of what its run rewrote holds times and inodes: not comparable.
    if (name == ".velomark-last-run") continue;
    const bool backup = file.extension() == ".bak";
    // stem() drops only the last extension, so "src/uart.c.bak" leads back to "src/uart.c".
    const fs::path numbered = backup ? file.parent_path() / file.stem() : file;
    if (backup && !expected.count(numbered)) {
      differences.push_back(name + " is a backup of a file that should not change");
      continue;
    }
    // Backups and files that the command should leave alone are held against the original project;
    // only a file with a numbered counterpart is held against that one.
    const fs::path reference = backup || !expected.count(file) ? fixture.project / numbered : fixture.numbered / file;
    if (!fs::exists(reference)) {
      differences.push_back(name + " should not be there");
    } else if (Read(dir / file) != Read(reference)) {
      differences.push_back(name + " differs from " + reference.generic_string());
    }
  }
  // The loop above sees only what is in `dir`, so absent files and backups need this second pass.
  // The ID map is the one expected file that may lack a backup.
  for (const fs::path& file : expected) {
    if (!fs::exists(dir / file)) differences.push_back(file.generic_string() + " is missing");
    if (file != "velomark-ids.json" && !fs::exists(dir / WithBak(file)))
      differences.push_back(file.generic_string() + ".bak is missing");
  }
  return differences;
}

}  // namespace velomark::testing
