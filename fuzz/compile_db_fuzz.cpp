// Fuzzes the compilation database's reader (and the JSON reader under it) on arbitrary files: it
// fails only with CommandError; every entry it gives is an absolute, lexically normal source and
// object, and the first entry of each source is the object found for it. A walk of the text value
// by value agrees with skipping it whole on whether the text is JSON.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_file.h"
#include "base/command_error.h"
#include "project/compile_db.h"
#include "testing/json_walk.h"

namespace velomark {
namespace {

bool AbsoluteNormal(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path == "/") return true;
  if (path.back() == '/') return false;
  for (std::size_t at = 1; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part(path.data() + at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

}  // namespace
}  // namespace velomark

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velomark;
  static const fuzz::ScratchFolder folder;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool walked = testing::JsonAccepts(text, true);
  FUZZ_CHECK(walked == testing::JsonAccepts(text, false));

  const auto file = folder.Write("compile_commands.json", text);
  project::DatabaseEntries entries;
  try {
    entries = project::CompilationDatabase::ReadEntries(file);
  } catch (const CommandError&) {
    return 0;
  }
  FUZZ_CHECK(walked);
  const project::CompilationDatabase db = project::CompilationDatabase::FromEntries(entries);
  std::set<std::string> seen;
  for (const auto& [source, object] : entries) {
    FUZZ_CHECK(AbsoluteNormal(source));
    FUZZ_CHECK(AbsoluteNormal(object));
    if (!seen.insert(source).second) continue;
    const auto found = db.ObjectFor(source);
    FUZZ_CHECK(found && found->native() == object);
  }
  return 0;
}
