// Finds a map's statements in their files by kind and text, as a decoder needs their lines.
#include "records/map_lines.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <tuple>
#include <utility>

#include "numbering/process_file.h"
#include "platform/atomic_file.h"
#include "platform/native_path.h"
#include "project/normal_paths.h"
#include "stable/held_statement.h"

namespace velomark::records {
namespace fs = std::filesystem;

std::size_t LocateLines(std::vector<MapEntry>& entries, const SourceReader& read) {
  // The entries to locate, by file, in the order of kind and ID.
  std::map<std::string, std::vector<MapEntry*>> byFile;
  for (MapEntry& e : entries)
    if (e.line == 0) byFile[e.file].push_back(&e);
  std::size_t found = 0;
  for (auto& [file, wanted] : byFile) {
    const std::optional<std::string> data = read(file);
    if (!data) continue;
    std::vector<stable::HeldStatement> statements;
    try {
      statements = stable::FindHeldStatements(*data, IsAssemblyPath(file.c_str()));
    } catch (...) {
      continue;  // a statement that cannot be numbered: the file gives no lines
    }
    std::sort(wanted.begin(), wanted.end(),
              [](const MapEntry* a, const MapEntry* b) { return std::tie(a->kind, a->id) < std::tie(b->kind, b->id); });
    std::vector<bool> taken(statements.size());
    for (MapEntry* e : wanted) {
      for (std::size_t i = 0; i < statements.size(); ++i) {
        if (taken[i] || statements[i].kind != e->kind || statements[i].text != e->text) continue;
        taken[i] = true;
        e->line = statements[i].line;
        ++found;
        break;
      }
    }
  }
  return found;
}

namespace {

constexpr std::uint64_t kSourceLimit = std::uint64_t{64} << 20;

}  // namespace

SourceReader ProjectSources(const fs::path& projectDir) {
  return [projectDir](const std::string& file) -> std::optional<std::string> {
    const std::optional<fs::path> path = project::BelowWithoutLinks(projectDir, file);
    if (!path) return std::nullopt;
    OwnFileText read = ReadOwnFile(*path, kSourceLimit);
    if (read.result != OwnFileText::Result::kRead) return std::nullopt;
    return std::move(read.text);
  };
}

}  // namespace velomark::records
