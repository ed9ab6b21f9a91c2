// The bundled example as numbered by the native command, kept in testing/example-numbered, so
// that the command on every platform can be held against the same result.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velomark::testing {

// Copies the example into `dir` with one modification time for every file, so that the numbering
// order is that of the relative paths alone, as when the expected result was made.
void CopyExample(const std::filesystem::path& dir);

// What differs between a numbered copy and the expected result: files whose text is not the
// expected one, expected files that are missing, backups that do not hold the example's text.
std::vector<std::string> DifferencesFromExpected(const std::filesystem::path& dir);

}  // namespace velomark::testing
