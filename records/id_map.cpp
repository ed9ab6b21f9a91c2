// Reads and writes the ID map, a stable interface for decoders of captured traces.
#include "records/id_map.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>
#include <set>
#include <optional>
#include <iterator>
#include <cstdint>
#include <cstddef>
#include <climits>
#include <array>
#include <bitset>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/atomic_file.h"
#include "platform/error_code.h"
#include "platform/native_path.h"
#include "platform/utf8.h"
#include "project/command_error.h"
#include "project/json_reader.h"
#include "project/project_files.h"
#include "stable/rewrite.h"

namespace velomark::records {
using project::CommandError;
namespace fs = std::filesystem;
using project::Warn;

namespace {

// What a readable spelling shows for a byte that is not UTF-8: U+FFFD.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string HexBytes(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xF];
  }
  return hex;
}

std::optional<std::string> BytesOfHex(std::string_view hex) {
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

// A member holding `bytes`: `"key": "readable"`, and where they are not UTF-8, `"key_bytes"` with
// every byte in hexadecimal, which a reader takes instead.
std::string BytesMember(const char* key, std::string_view bytes) {
  std::string member = std::string("\"") + key + "\": " + JsonString(bytes);
  if (!IsUtf8(bytes)) member += std::string(", \"") + key + "_bytes\": \"" + HexBytes(bytes) + "\"";
  return member;
}

// The map's text; none where there is no map. A map that cannot be read for a failure of the
// disk stops the run: ignored, its IDs could be given again.
std::optional<std::string> ReadWhole(const fs::path& file) {
  OwnFileText read = ReadOwnFile(file, kMapLimit);
  switch (read.result) {
    case OwnFileText::Result::kMissing:
      return std::nullopt;
    case OwnFileText::Result::kRead:
      return std::move(read.text);
    case OwnFileText::Result::kRefused:
      throw CommandError("the ID map " + file.string() + " " + read.problem);
    case OwnFileText::Result::kFailed:
      break;
  }
  throw project::RunFailure("the ID map " + file.string() + " " + read.problem);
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
      const std::size_t n = Utf8Length(bytes.substr(i));
      out.append(n > 0 ? bytes.substr(i, n) : kReplacement);
      i += n > 0 ? n : 1;
      continue;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

std::optional<IdMap> ReadIdMap(const fs::path& file) {
  const std::optional<std::string> text = ReadWhole(file);
  if (!text) return std::nullopt;
  return ParseIdMap(*text, file.string());
}

namespace {

// One entry's line, without its indent and separator.
std::string EntryLine(const MapEntry& e) {
  return "{\"kind\": \"" + std::string(KindName(e.kind)) + "\", \"id\": " + std::to_string(e.id) + ", " +
         BytesMember("file", e.file) + ", \"line\": " + std::to_string(e.line) + ", " + BytesMember("text", e.text) +
         "}";
}

std::string EntryList(const char* key, const std::vector<MapEntry>& entries, const char* after) {
  std::string text = std::string("  \"") + key + "\": [";
  const char* separator = "\n";
  for (const MapEntry& e : entries) {
    text += separator;
    text += "    " + EntryLine(e);
    separator = ",\n";
  }
  return text + (entries.empty() ? "]" : "\n  ]") + after;
}

bool ByKindAndId(const MapEntry& a, const MapEntry& b) {
  return a.kind != b.kind ? a.kind == SK_TRACE : a.id < b.id;
}

}  // namespace

std::uint32_t MapFingerprint(std::vector<MapEntry> statements) {
  std::sort(statements.begin(), statements.end(), [](const MapEntry& a, const MapEntry& b) {
    if (a.kind != b.kind || a.id != b.id) return ByKindAndId(a, b);
    return a.file != b.file ? a.file < b.file : a.text < b.text;
  });
  std::uint32_t hash = 2166136261u;
  auto add = [&](std::string_view bytes) {
    for (unsigned char c : bytes) hash = (hash ^ c) * 16777619u;
    hash *= 16777619u;  // the NUL after each: hash ^ 0 is hash
  };
  for (const MapEntry& e : statements) {
    add(KindName(e.kind));
    add(std::to_string(e.id));
    add(e.file);
    add(e.text);
  }
  return hash;
}

std::string FingerprintText(std::uint32_t fingerprint) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(fingerprint));
  return text;
}

std::vector<MapEntry> StillRetired(const std::vector<MapEntry>& retired, const std::vector<MapEntry>& statements) {
  std::set<std::pair<StatementKind, int>> held;
  for (const MapEntry& e : statements) held.emplace(e.kind, e.id);
  std::vector<MapEntry> still;
  for (const MapEntry& e : retired)
    if (!held.count({e.kind, e.id})) still.push_back(e);
  return still;
}

std::string IdMapText(IdMap map) {
  std::stable_sort(map.entries.begin(), map.entries.end(), ByKindAndId);
  std::string text = "{\n  \"version\": " + std::to_string(kMapVersion) + ",\n  \"fingerprint\": \"" +
                     FingerprintText(MapFingerprint(map.entries)) + "\",\n  \"ranges\": {\n";
  text += "    \"__TRACE\": {\"first\": 64, \"last\": 127, \"in_use\": " + std::to_string(map.traceInUse) + "},\n";
  text += "    \"__LOG\": {\"first\": 0, \"last\": 127, \"in_use\": " + std::to_string(map.logInUse) + "}\n  },\n";
  return text + EntryList("statements", map.entries, ",\n") + EntryList("retired", map.retired, "\n}\n");
}

bool Holds(const fs::path& file, const std::string& text) {
  try {
    return ReadWhole(file) == text;
  } catch (const CommandError&) {
  } catch (const project::RunFailure&) {
  }
  return false;
}

std::string IdHeaderText(std::uint32_t fingerprint) {
  return "/* Written by velomark: the fingerprint of the ID map this firmware's IDs come from. A trace\n"
         " * port sends it first, so that `velomark decode` finds the map's version. */\n"
         "#ifndef VELOMARK_MAP_FINGERPRINT\n"
         "#define VELOMARK_MAP_FINGERPRINT " + FingerprintText(fingerprint) + "u\n"
         "#endif\n";
}

bool WriteIfChanged(const fs::path& file, const std::string& text) {
  std::optional<std::string> old;
  try {
    old = ReadWhole(file);
  } catch (const CommandError&) {
    // Refused as too large to read: it is replaced all the same.
  }
  if (old == text) return true;
  return WriteFileAtomically(file, text);
}

namespace {

// Where names ignore case, an entry may name a scanned file in another spelling (a map written
// before the file was renamed, or by a run that took a name as typed): it is that file's, under
// the name the scan gives it. Only the few names that the scan does not hold are looked up.
void SpellAsTheScan(std::vector<MapEntry>& entries, const ScanResult& scan, const fs::path& projectDir) {
  std::unordered_set<std::string_view> located;
  for (std::size_t i = 0; i < scan.size(); ++i) located.insert(scan.Location(i));
  std::unordered_map<std::string, std::string> respelt;
  for (MapEntry& e : entries) {
    if (located.count(e.file)) continue;
    auto [known, added] = respelt.try_emplace(e.file);
    if (added) {
      const std::string spelt = project::LocationOf(project::AsOnDisk(projectDir / PathFromUtf8(e.file)), projectDir);
      if (located.count(spelt)) known->second = spelt;
    }
    if (!known->second.empty()) e.file = known->second;
  }
}

}  // namespace

PreviousMap PreviousMap::Read(const std::optional<fs::path>& file, const ScanResult& scan, ThreadPool& pool,
                              const std::vector<std::string>& leftOut, const fs::path& projectDir) {
  PreviousMap previous;
  if (!file) return previous;
  try {
    previous.map_ = ReadIdMap(*file);
  } catch (const CommandError& e) {
    Warn(std::string(e.what()) + "; it is ignored");
    previous.unreadable_ = true;
  }
  if (!previous.map_) return previous;
  if (!projectDir.empty() && !OneSpellingPerFile()) SpellAsTheScan(previous.map_->entries, scan, projectDir);
  std::unordered_set<std::string_view> mapped;
  for (const MapEntry& e : previous.map_->entries) mapped.insert(e.file);
  // The map's files mostly still hold statements: those are found among the few files that do.
  std::size_t unresolved = mapped.size();
  for (const stable::ScannedFile& file : scan.files)
    if (mapped.count(file.relative) && previous.scanned_.insert(file.relative).second) --unresolved;
  if (unresolved > 0) {
    // Every file of the project against the others: on the pool's threads, as there may be a
    // hundred thousand.
    std::vector<char> named(scan.size());
    pool.ForEachInRuns(scan.size(), 256, [&](std::size_t i) { named[i] = mapped.count(scan.Location(i)) != 0; });
    for (std::size_t i = 0; i < named.size(); ++i)
      if (named[i]) previous.scanned_.emplace(*mapped.find(scan.Location(i)));
  }
  for (const std::string& location : leftOut)
    if (mapped.count(location)) previous.leftOut_.insert(location);
  return previous;
}

bool PreviousMap::ExistsUnscanned(const MapEntry& e, const fs::path& projectDir) const {
  std::error_code ec;
  return !Scanned(e.file) && !leftOut_.count(e.file) && fs::exists(projectDir / PathFromUtf8(e.file), ec);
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
  std::bitset<128> named[2];
  for (const std::vector<MapEntry>* entries : {&map_->retired, &map_->entries})
    for (const MapEntry& e : *entries)
      if (!named[e.kind == SK_TRACE].test(static_cast<std::size_t>(e.id))) {
        named[e.kind == SK_TRACE].set(static_cast<std::size_t>(e.id));
        claims.NamedOf(e.kind).push_back(e.id);
      }
  return claims;
}

IdMap PreviousMap::Next(const std::vector<stable::ScannedFile>& files, bool heldOnly,
                        const stable::StableSummary& summary, const fs::path& projectDir) const {
  IdMap map;
  std::array<bool, 128> plannedTrace{}, plannedLog{};
  for (const stable::ScannedFile& file : files) {
    // A file that the plan rewrites holds the texts of its copy, or will: the IDs given and
    // whatever more of the argument the rewrite took.
    std::vector<std::string> ofTheCopy;
    const std::vector<std::string>* texts = file.texts.empty() ? nullptr : &file.texts;
    if (file.changes && !texts && !heldOnly) {
      try {
        ofTheCopy = stable::TextsOfTheCopy(file);
        texts = &ofTheCopy;
      } catch (ERROR_CODE) {
        // Changed since it was scanned: a run would see it anew.
      }
    }
    for (std::size_t i = 0; i < file.statements.size(); ++i) {
      const stable::HeldStatement& s = file.statements[i];
      // A statement of a file the run may not write can hold no ID.
      if (file.ids[i] == stable::kNoId) continue;
      if (heldOnly && file.ids[i] != s.heldId) {
        // Only planned, so not in use: a new ID is always one that nothing else holds.
        (s.kind == SK_TRACE ? plannedTrace : plannedLog)[file.ids[i]] = true;
        continue;
      }
      map.entries.push_back({s.kind, file.ids[i], file.relative, s.line, texts ? (*texts)[i] : s.text});
    }
  }
  if (map_) {
    for (const MapEntry& e : map_->entries)
      if (ExistsUnscanned(e, projectDir)) map.entries.push_back(e);
    // A statement that went leaves its entry, so that old captures still decode, until its ID is
    // given again.
    map.retired = StillRetired(EntriesOfEither(map_->retired, map_->entries), map.entries);
  }
  map.traceInUse = summary.trace.inUse - static_cast<int>(std::count(plannedTrace.begin(), plannedTrace.end(), true));
  map.logInUse = summary.log.inUse - static_cast<int>(std::count(plannedLog.begin(), plannedLog.end(), true));
  return map;
}

bool PreviousMap::Settle(const fs::path& file, const std::string& name, const IdMap& next, Update update) const {
  if (update == Update::kCheck) return Matches(file, name, next);
  if (!WriteIfChanged(file, IdMapText(next))) return false;
  if (Conflicted()) {
    std::printf("%s had merge conflicts; it was rebuilt from the sources.\n", name.c_str());
    std::fflush(stdout);
  }
  return true;
}

namespace {

std::string EntryText(const MapEntry& e) {
  return e.file + ":" + std::to_string(e.line) + " " + KindName(e.kind) + " " + IdText(e.id);
}

bool SameEntry(const MapEntry& a, const MapEntry& b) {
  return a.kind == b.kind && a.id == b.id && a.file == b.file && a.line == b.line && a.text == b.text;
}

}  // namespace

bool PreviousMap::Matches(const fs::path& file, const std::string& name, const IdMap& next) const {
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
  const std::optional<std::string> onDisk = ReadWhole(file);
  if (onDisk == IdMapText(next)) return true;
  // The differences, entry by entry: what a run would write that the map lacks, then the reverse.
  std::vector<std::string> lines;
  auto missingFrom = [](const std::vector<MapEntry>& entries, const MapEntry& e) {
    return std::none_of(entries.begin(), entries.end(), [&](const MapEntry& other) { return SameEntry(e, other); });
  };
  for (const MapEntry& e : next.entries)
    if (missingFrom(map_->entries, e)) lines.push_back(EntryText(e) + " is not in the map");
  for (const MapEntry& e : map_->entries)
    if (missingFrom(next.entries, e)) lines.push_back(EntryText(e) + " is in the map but not in the sources");
  for (const MapEntry& e : next.retired)
    if (missingFrom(map_->retired, e)) lines.push_back(EntryText(e) + " is not among the map's retired entries");
  for (const MapEntry& e : map_->retired)
    if (missingFrom(next.retired, e)) lines.push_back(EntryText(e) + " is retired in the map but not in a run's");
  if (lines.empty() && onDisk && onDisk->find("\"fingerprint\"") == std::string::npos)
    lines.push_back("the map has no fingerprint or retired list yet (an earlier velomark wrote it); a run adds them");
  if (lines.empty()) lines.push_back("the map's text is not the one a run writes");
  constexpr std::size_t kShown = 20;
  for (std::size_t i = 0; i < std::min(lines.size(), kShown); ++i) say(lines[i]);
  if (lines.size() > kShown) say("and " + std::to_string(lines.size() - kShown) + " more differences");
  std::fflush(stdout);
  return false;
}

}  // namespace velomark::records

// Reading a map in any JSON layout, and as git leaves it after a merge that stopped on it.
namespace velomark::records {
using nlohmann::json;

namespace {

// One side of a conflicted text, rebuilt: the lines both sides share and that side's own.
struct Side {
  std::string text;
  std::vector<std::size_t> lines;  // the file's line of each of its lines
};

// Where a line of a conflicted text belongs.
enum class Section { kBoth, kOurs, kBase, kTheirs };

// The section that a line of git's conflict markers opens: seven characters at the start of the
// line, then a space and a label, or nothing.
std::optional<Section> MarkerOf(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.size() < 7 || (line.size() > 7 && line[7] != ' ')) return std::nullopt;
  const std::string_view head = line.substr(0, 7);
  if (head == "<<<<<<<") return Section::kOurs;
  if (head == "|||||||") return Section::kBase;
  if (head == "=======" && line.size() == 7) return Section::kTheirs;
  if (head == ">>>>>>>") return Section::kBoth;
  return std::nullopt;
}

// Both sides of a text with conflict markers, or nothing when it has none. The base's lines of a
// diff3 conflict belong to neither.
std::optional<std::array<Side, 2>> ConflictSides(std::string_view text, const std::string& name) {
  std::array<Side, 2> sides;
  Section in = Section::kBoth;
  bool marked = false;
  std::size_t opened = 0;
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    const std::string_view line = text.substr(start, end - start);
    start = end;
    ++number;
    const std::optional<Section> opens = MarkerOf(line);
    if (!opens) {
      for (int side = 0; side < 2; ++side) {
        if (in != Section::kBoth && in != (side == 0 ? Section::kOurs : Section::kTheirs)) continue;
        sides[side].text += line;
        sides[side].lines.push_back(number);
      }
      continue;
    }
    // Each marker may follow only the one before it in a conflict.
    const bool inOrder = *opens == Section::kOurs   ? in == Section::kBoth
                         : *opens == Section::kBase ? in == Section::kOurs
                         : *opens == Section::kTheirs ? in == Section::kOurs || in == Section::kBase
                                                      : in == Section::kTheirs;
    if (!inOrder)
      throw CommandError(name + ":" + std::to_string(number) + ": not an ID map (a conflict marker out of place)");
    if (*opens == Section::kOurs) opened = number;
    in = *opens;
    marked = true;
  }
  if (in != Section::kBoth)
    throw CommandError(name + ":" + std::to_string(opened) + ": not an ID map (a conflict that does not end)");
  if (!marked) return std::nullopt;
  return sides;
}

// Counts how far the parser has read. nlohmann takes its input a byte at a time and tells its
// callback of a value as soon as the value's first token is read (a number's with the byte after
// it), so the last byte read is on the line where that value begins.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    *furthest_ = ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** furthest_;
};

// Reads one text without conflicts: a whole file, or one side of a conflicted one.
class TextReader {
 public:
  TextReader(std::string_view text, const std::vector<std::size_t>* lines, const std::string& name)
      : text_(text), lines_(lines), name_(name) {}

  IdMap Read() {
    if (text_.find_first_not_of(" \t\r\n") == std::string_view::npos) Fail(0, "not an ID map (it is empty)");
    const json root = Parse();
    if (!root.is_object()) Fail(rootAt_, "not an ID map (expected an object)");
    const auto version = root.find("version");
    if (version == root.end()) Fail(rootAt_, "not an ID map (no \"version\")");
    if (!version->is_number()) Fail(versionAt_, "not an ID map (expected a number for \"version\")");
    if (*version != kMapVersion) Fail(versionAt_, "an ID map of another version");
    const auto statements = root.find("statements");
    if (statements == root.end()) Fail(rootAt_, "not an ID map (no \"statements\")");
    if (!statements->is_array()) Fail(statementsAt_, "not an ID map (expected a list for \"statements\")");
    IdMap map;
    for (std::size_t i = 0; i < statements->size(); ++i)
      map.entries.push_back(Entry((*statements)[i], i < elementAt_.size() ? elementAt_[i] : statementsAt_));
    // A map written before IDs were retired has none.
    const auto retired = root.find("retired");
    if (retired == root.end()) return map;
    if (!retired->is_array()) Fail(retiredAt_, "not an ID map (expected a list for \"retired\")");
    for (std::size_t i = 0; i < retired->size(); ++i)
      map.retired.push_back(Entry((*retired)[i], i < retiredElementAt_.size() ? retiredElementAt_[i] : retiredAt_));
    return map;
  }

 private:
  json Parse() {
    const char* begin = text_.data();
    const char* furthest = begin;
    const auto last = [&] { return furthest == begin ? 0 : static_cast<std::size_t>(furthest - begin) - 1; };
    std::string member;  // the root's member being read
    json::parser_callback_t note = [&](int depth, json::parse_event_t event, json& value) {
      const bool starts = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start ||
                          event == json::parse_event_t::value;
      if (depth == 0 && starts) {
        rootAt_ = last();
      } else if (depth == 1 && event == json::parse_event_t::key) {
        member = value.get<std::string>();
        if (member == "version") versionAt_ = last();
        if (member == "statements") {
          statementsAt_ = last();
          elementAt_.clear();
        }
        if (member == "retired") {
          retiredAt_ = last();
          retiredElementAt_.clear();
        }
      } else if (depth == 2 && starts && member == "statements") {
        elementAt_.push_back(last());
      } else if (depth == 2 && starts && member == "retired") {
        retiredElementAt_.push_back(last());
      }
      return true;
    };
    try {
      return json::parse(CountingIterator(begin, &furthest), CountingIterator(begin + text_.size(), &furthest), note);
    } catch (const json::parse_error& e) {
      if (e.byte > text_.size()) Fail(text_.size(), "not an ID map (the text ends too soon)");
      Fail(e.byte - 1, "not an ID map (JSON syntax error)", true);
    } catch (const json::exception&) {
      Fail(last(), "not an ID map (JSON syntax error)", true);
    }
  }

  MapEntry Entry(const json& e, std::size_t at) const {
    if (!e.is_object()) Fail(at, "not an ID map (expected an object for a statement)");
    MapEntry entry;
    const std::string kind = Text(e, "kind", at);
    if (kind != "__TRACE" && kind != "__LOG") Fail(at, "unknown kind " + JsonString(kind));
    entry.kind = kind == "__TRACE" ? SK_TRACE : SK_LOG;
    entry.id = static_cast<int>(Whole(e, "id", entry.kind == SK_TRACE ? 0x40 : 0, 0x7F, "an ID out of its range", at));
    entry.file = Bytes(e, "file", at);
    entry.line = static_cast<unsigned>(Whole(e, "line", 0, UINT_MAX, "a line number out of its range", at));
    if (e.contains("text")) entry.text = Bytes(e, "text", at);
    return entry;
  }

  std::string Text(const json& e, const char* key, std::size_t at) const {
    const auto it = e.find(key);
    if (it == e.end() || !it->is_string()) Fail(at, std::string("not an ID map (expected a string for \"") + key + "\")");
    return it->get<std::string>();
  }

  // The bytes of a member as BytesMember writes it: those of "<key>_bytes" where there is one.
  std::string Bytes(const json& e, const char* key, std::size_t at) const {
    std::string text = Text(e, key, at);
    const std::string hexKey = std::string(key) + "_bytes";
    if (!e.contains(hexKey)) return text;
    std::optional<std::string> bytes = BytesOfHex(Text(e, hexKey.c_str(), at));
    if (!bytes) Fail(at, "not an ID map (expected bytes in hexadecimal for \"" + hexKey + "\")");
    return std::move(*bytes);
  }

  std::int64_t Whole(const json& e, const char* key, std::int64_t min, std::int64_t max, const char* outside,
                     std::size_t at) const {
    const auto it = e.find(key);
    if (it == e.end() || !it->is_number_integer())
      Fail(at, std::string("not an ID map (expected ") + (it != e.end() && it->is_number() ? "a whole number" : "a number") +
                   " for \"" + key + "\")");
    // Beyond the range of a signed number only as an unsigned one.
    const bool inside = it->is_number_unsigned() ? it->get<std::uint64_t>() <= static_cast<std::uint64_t>(max) &&
                                                       it->get<std::int64_t>() >= min
                                                 : it->get<std::int64_t>() >= min && it->get<std::int64_t>() <= max;
    if (!inside) Fail(at, outside);
    return it->get<std::int64_t>();
  }

  // "name:line: what", with the column of `offset` when `column`; the line is the file's.
  [[noreturn]] void Fail(std::size_t offset, const std::string& what, bool column = false) const {
    offset = std::min(offset, text_.empty() ? 0 : text_.size() - 1);
    const std::string_view before = text_.substr(0, offset);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    if (lines_ && !lines_->empty()) line = (*lines_)[std::min(line, lines_->size()) - 1];
    std::string place = name_ + ":" + std::to_string(line);
    const std::size_t lineStart = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    if (column) place += ":" + std::to_string(offset - lineStart + 1);
    throw CommandError(place + ": " + what);
  }

  std::string_view text_;
  const std::vector<std::size_t>* lines_;  // null: the text's own lines are the file's
  const std::string& name_;
  std::size_t rootAt_ = 0, versionAt_ = 0, statementsAt_ = 0, retiredAt_ = 0;
  std::vector<std::size_t> elementAt_;         // where each element of "statements" begins
  std::vector<std::size_t> retiredElementAt_;  // and of "retired"
};

}  // namespace

std::vector<MapEntry> EntriesOfEither(const std::vector<MapEntry>& a, const std::vector<MapEntry>& b) {
  std::vector<MapEntry> either = a;
  std::set<MapEntry> seen(a.begin(), a.end());
  for (const MapEntry& e : b)
    if (seen.insert(e).second) either.push_back(e);
  return either;
}

IdMap ParseIdMap(std::string_view text, const std::string& name) {
  const std::optional<std::array<Side, 2>> sides = ConflictSides(text, name);
  if (!sides) return TextReader(text, nullptr, name).Read();
  const IdMap ours = TextReader((*sides)[0].text, &(*sides)[0].lines, name).Read();
  const IdMap theirs = TextReader((*sides)[1].text, &(*sides)[1].lines, name).Read();
  IdMap map;
  map.entries = EntriesOfEither(ours.entries, theirs.entries);
  map.retired = StillRetired(EntriesOfEither(ours.retired, theirs.retired), map.entries);
  map.conflicted = true;
  return map;
}

}  // namespace velomark::records
