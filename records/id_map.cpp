// Reads and writes the ID map, a stable interface for decoders of captured traces.
#include "records/id_map.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/atomic_file.h"
#include "project/command_error.h"
#include "project/json_reader.h"
#include "records/map_reader.h"

namespace velomark::records {
using project::CommandError;
using project::Utf8Length;
namespace fs = std::filesystem;
using project::Warn;

namespace {

std::optional<std::string> ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string JsonString(std::string_view bytes) {
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    char escape[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c >= 0x80) {
      std::size_t n = Utf8Length(bytes.substr(i));
      if (n > 0) {
        out.append(bytes.substr(i, n));
        i += n;
        continue;
      }
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

std::optional<IdMap> ReadIdMap(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  const std::optional<std::string> text = ReadWhole(file);
  if (!text) throw CommandError("cannot read the ID map " + file.string());
  return ParseIdMap(*text, file.string());
}

std::string IdMapText(IdMap map) {
  std::stable_sort(map.entries.begin(), map.entries.end(), [](const MapEntry& a, const MapEntry& b) {
    return a.kind != b.kind ? a.kind == SK_TRACE : a.id < b.id;
  });
  std::string text = "{\n  \"version\": " + std::to_string(kMapVersion) + ",\n  \"ranges\": {\n";
  text += "    \"__TRACE\": {\"first\": 64, \"last\": 127, \"in_use\": " + std::to_string(map.traceInUse) + "},\n";
  text += "    \"__LOG\": {\"first\": 0, \"last\": 127, \"in_use\": " + std::to_string(map.logInUse) + "}\n  },\n";
  text += "  \"statements\": [";
  const char* separator = "\n";
  for (const MapEntry& e : map.entries) {
    text += separator;
    text += "    {\"kind\": \"" + std::string(KindName(e.kind)) + "\", \"id\": " + std::to_string(e.id) +
            ", \"file\": " + JsonString(e.file) + ", \"line\": " + std::to_string(e.line) +
            ", \"text\": " + JsonString(e.text) + "}";
    separator = ",\n";
  }
  text += map.entries.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return text;
}

bool WriteIfChanged(const fs::path& file, const std::string& text) {
  std::error_code ec;
  if (fs::exists(file, ec) && ReadWhole(file) == text) return true;
  return WriteFileAtomically(file, text);
}

PreviousMap PreviousMap::Read(const std::optional<fs::path>& file, const ScanResult& scan) {
  PreviousMap previous;
  if (!file) return previous;
  try {
    previous.map_ = ReadIdMap(*file);
  } catch (const CommandError& e) {
    Warn(std::string(e.what()) + "; it is ignored");
    previous.unreadable_ = true;
  }
  if (!previous.map_) return previous;
  std::unordered_set<std::string_view> mapped;
  for (const MapEntry& e : previous.map_->entries) mapped.insert(e.file);
  for (std::string_view location : scan.locations)
    if (auto it = mapped.find(location); it != mapped.end()) previous.scanned_.emplace(*it);
  return previous;
}

bool PreviousMap::ExistsUnscanned(const MapEntry& e, const fs::path& projectDir) const {
  std::error_code ec;
  return !Scanned(e.file) && fs::exists(projectDir / e.file, ec);
}

stable::Reservations PreviousMap::Reserve(const stable::Reservations& objects, const stable::Reservations& libraries,
                                          const fs::path& projectDir) const {
  stable::Reservations reserved = objects;
  if (map_) {
    // An ID that the map gives to a scanned file is its own, whatever holds it elsewhere.
    for (const MapEntry& e : map_->entries)
      if (Scanned(e.file)) reserved.Of(e.kind)[e.id].clear();
  }
  for (StatementKind kind : {SK_TRACE, SK_LOG})
    for (std::size_t id = 0; id < 128; ++id)
      if (reserved.Of(kind)[id].empty()) reserved.Of(kind)[id] = libraries.Of(kind)[id];
  if (!map_) return reserved;
  for (const MapEntry& e : map_->entries) {
    if (!ExistsUnscanned(e, projectDir)) continue;
    std::string& holder = reserved.Of(e.kind)[e.id];
    if (holder.empty()) holder = e.file + ":" + std::to_string(e.line);
  }
  return reserved;
}

stable::Claims PreviousMap::Claims() const {
  stable::Claims claims;
  if (!map_) return claims;
  for (const MapEntry& e : map_->entries)
    if (Scanned(e.file)) claims.Of(e.kind)[e.id].push_back({e.file, e.line, e.text});
  return claims;
}

IdMap PreviousMap::Next(const std::vector<stable::ScannedFile>& files, bool heldOnly,
                        const stable::StableSummary& summary, const fs::path& projectDir) const {
  IdMap map;
  for (const stable::ScannedFile& file : files)
    for (std::size_t i = 0; i < file.statements.size(); ++i) {
      const stable::HeldStatement& s = file.statements[i];
      // A statement of a file the run may not write can hold no ID.
      if (file.ids[i] == stable::kNoId) continue;
      std::string text = s.text;
      if (file.ids[i] != s.heldId) {
        if (heldOnly) continue;
        // The text of a very long statement is cut; an ID beyond the cut is not in it.
        if (s.replaceEnd - s.keyword <= text.size())
          text.replace(s.replaceBegin - s.keyword, s.replaceEnd - s.replaceBegin, IdText(file.ids[i]));
      }
      map.entries.push_back({s.kind, file.ids[i], file.relative, s.line, text});
    }
  if (map_) {
    for (const MapEntry& e : map_->entries)
      if (ExistsUnscanned(e, projectDir)) map.entries.push_back(e);
  }
  map.traceInUse = summary.trace.inUse;
  map.logInUse = summary.log.inUse;
  return map;
}

bool PreviousMap::Write(const fs::path& file, const std::vector<stable::ScannedFile>& files, bool heldOnly,
                        const stable::StableSummary& summary, const fs::path& projectDir) const {
  return WriteIfChanged(file, IdMapText(Next(files, heldOnly, summary, projectDir)));
}

namespace {

std::string EntryText(const MapEntry& e) {
  return e.file + ":" + std::to_string(e.line) + " " + KindName(e.kind) + " " + IdText(e.id);
}

bool SameEntry(const MapEntry& a, const MapEntry& b) {
  return a.kind == b.kind && a.id == b.id && a.file == b.file && a.line == b.line && a.text == b.text;
}

}  // namespace

bool PreviousMap::Matches(const fs::path& file, const std::vector<stable::ScannedFile>& files,
                          const stable::StableSummary& summary, const fs::path& projectDir) const {
  const std::string name = project::LocationOf(file, projectDir);
  auto say = [&](const std::string& line) { std::printf("%s: %s\n", name.c_str(), line.c_str()); };
  if (!map_ && !unreadable_) {
    say("the map is missing; a run writes it");
    return false;
  }
  if (!map_) {
    say("the map cannot be read; a run writes it anew");
    return false;
  }
  if (Conflicted()) {
    say("the map has merge conflicts; a run rebuilds it from the sources");
    return false;
  }
  const IdMap next = Next(files, false, summary, projectDir);
  if (ReadWhole(file) == IdMapText(next)) return true;
  // The differences, entry by entry: what a run would write that the map lacks, then the reverse.
  std::vector<std::string> lines;
  auto missingFrom = [](const std::vector<MapEntry>& entries, const MapEntry& e) {
    return std::none_of(entries.begin(), entries.end(), [&](const MapEntry& other) { return SameEntry(e, other); });
  };
  for (const MapEntry& e : next.entries)
    if (missingFrom(map_->entries, e)) lines.push_back(EntryText(e) + " is not in the map");
  for (const MapEntry& e : map_->entries)
    if (missingFrom(next.entries, e)) lines.push_back(EntryText(e) + " is in the map but not in the sources");
  if (lines.empty()) lines.push_back("the map's text is not the one a run writes");
  constexpr std::size_t kShown = 20;
  for (std::size_t i = 0; i < std::min(lines.size(), kShown); ++i) say(lines[i]);
  if (lines.size() > kShown) say("and " + std::to_string(lines.size() - kShown) + " more differences");
  std::fflush(stdout);
  return false;
}

}  // namespace velomark::records
