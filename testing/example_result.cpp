// Compares a numbered copy of the example with the expected result, file by file.
#include "testing/example_result.h"

#include <set>

#include "testing/temp_dir.h"

namespace velomark::testing {
namespace fs = std::filesystem;
using velomark::testing::ReadFile;

namespace {

const fs::path kExample = VELOMARK_EXAMPLE_DIR;
const fs::path kExpected = VELOMARK_EXPECTED_EXAMPLE_DIR;

std::set<std::string> RelativeFiles(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(root).generic_string());
  return files;
}

}  // namespace

void CopyExample(const fs::path& dir) {
  fs::copy(kExample, dir, fs::copy_options::recursive);
  const fs::file_time_type time = fs::last_write_time(dir / "Makefile");
  for (const std::string& file : RelativeFiles(dir)) fs::last_write_time(dir / file, time);
}

std::vector<std::string> DifferencesFromExpected(const fs::path& dir) {
  std::vector<std::string> differences;
  const std::set<std::string> expected = RelativeFiles(kExpected);
  for (const std::string& file : RelativeFiles(dir)) {
    // The command's record of what its run rewrote holds times and inodes: not comparable.
    if (file == ".velomark-last-run") continue;
    const bool backup = file.size() > 4 && file.compare(file.size() - 4, 4, ".bak") == 0;
    const std::string numbered = backup ? file.substr(0, file.size() - 4) : file;
    if (backup && !expected.count(numbered)) {
      differences.push_back(file + " is a backup of a file that should not change");
      continue;
    }
    fs::path reference = backup || !expected.count(file) ? kExample / numbered : kExpected / file;
    if (!fs::exists(reference)) {
      differences.push_back(file + " should not be there");
    } else if (ReadFile((dir / file).string()) != ReadFile(reference.string())) {
      differences.push_back(file + " differs from " + reference.generic_string());
    }
  }
  for (const std::string& file : expected) {
    if (!fs::exists(dir / file)) differences.push_back(file + " is missing");
    if (file != "velomark-ids.json" && !fs::exists(dir / (file + ".bak"))) differences.push_back(file + ".bak is missing");
  }
  return differences;
}

}  // namespace velomark::testing
