// Projects bundled for the tests as numbered by the native command, kept beside them (the example
// in testing/example-numbered), so that the command on every platform can be held against the
// same result.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velomark::testing {

// A project and the files of it that the native command changes, with its ID map.
struct Fixture {
  std::filesystem::path project;
  std::filesystem::path numbered;
};

// The bundled example.
const Fixture& Example();
// Names beyond ASCII and the ANSI code pages (testing/unicode-names).
const Fixture& UnicodeNames();

// Copies the project into `dir` with one modification time for every file, so that the numbering
// order is that of the relative paths alone, as when the expected result was made.
void CopyProject(const Fixture& fixture, const std::filesystem::path& dir);

// What differs between a numbered copy and the expected result: files whose text is not the
// expected one, expected files that are missing, backups that do not hold the project's text.
std::vector<std::string> DifferencesFromExpected(const Fixture& fixture, const std::filesystem::path& dir);

// The same for the example.
inline void CopyExample(const std::filesystem::path& dir) { CopyProject(Example(), dir); }
inline std::vector<std::string> DifferencesFromExpected(const std::filesystem::path& dir) {
  return DifferencesFromExpected(Example(), dir);
}

}  // namespace velomark::testing
