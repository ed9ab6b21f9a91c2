// The ID map's format, a stable interface for decoders of captured traces: the text a run writes,
// and its reading in any JSON layout and as git leaves it after a merge that stopped on it.
#include "records/map_format.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/utf8.h"
#include "base/command_error.h"

namespace velomark::records {
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The names of the format's members, which the writer and the reader share (the versions are in
// the header). A member that older readers would misread needs a new version; one that they pass
// over does not.
// The root's members: the version, each kind's range, and the entries.
constexpr char kVersion[] = "version";
constexpr char kRanges[] = "ranges";  // an object of each kind, by the kind's name
constexpr char kIds[] = "ids";        // every ID of each kind, an element for each of its entries
// Version 1 listed the statements and then the retired entries, oldest first; and before them a
// fingerprint and each kind's count of IDs in use, which a reader passes over.
constexpr char kStatements[] = "statements";
// A kind's range.
constexpr char kFirst[] = "first";
constexpr char kLast[] = "last";
// An element's members, in the order the writer puts them: the kind and ID on the first line,
// then "free": true, or an entry: a retired one's place in the order of retirement, the file, a
// retired one's line where it is known, and the text.
constexpr char kKind[] = "kind";
constexpr char kId[] = "id";
constexpr char kFree[] = "free";
constexpr char kRetired[] = "retired";  // also version 1's list of retired entries
constexpr char kFile[] = "file";
constexpr char kLine[] = "line";
constexpr char kText[] = "text";
// Beside a member of bytes that are not UTF-8, the member of the same name and this suffix
// holds them in hexadecimal, and a reader takes it instead.
constexpr char kBytesSuffix[] = "_bytes";

std::string BytesKey(std::string_view key) { return std::string(key) + kBytesSuffix; }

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
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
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

std::optional<std::string> ReadMapText(const fs::path& file) {
  // A map that cannot be read for a failure of the disk stops the run: ignored, its IDs could be
  // given again.
  OwnFileText read = ReadOwnFile(file, kMapLimit);
  switch (read.result) {
    case OwnFileText::Result::kMissing: return std::nullopt;
    case OwnFileText::Result::kRead: return std::move(read.text);
    case OwnFileText::Result::kRefused: throw CommandError("the ID map " + file.string() + " " + read.problem);
    case OwnFileText::Result::kFailed: break;
  }
  throw RunFailure("the ID map " + file.string() + " " + read.problem);
}

std::optional<IdMap> ReadIdMap(const fs::path& file) {
  const std::optional<std::string> text = ReadMapText(file);
  if (!text) return std::nullopt;
  return ParseIdMap(*text, file.string());
}

bool SameButLineEnds(std::string_view onDisk, std::string_view text) {
  // A checkout that turns LF into CR LF (git's core.autocrlf) changes nothing else.
  std::size_t at = 0;
  for (std::size_t i = 0; i < onDisk.size(); ++i, ++at) {
    if (onDisk[i] == '\r' && i + 1 < onDisk.size() && onDisk[i + 1] == '\n') ++i;
    if (at >= text.size() || onDisk[i] != text[at]) return false;
  }
  return at == text.size();
}

bool Holds(const fs::path& file, const std::string& text) {
  try {
    const std::optional<std::string> onDisk = ReadMapText(file);
    return onDisk && SameButLineEnds(*onDisk, text);
  } catch (const CommandError&) {
  } catch (const RunFailure&) {
  }
  return false;
}

bool WriteIfChanged(const fs::path& file, const std::string& text) {
  std::optional<std::string> old;
  try {
    old = ReadMapText(file);
  } catch (const CommandError&) {
    // Refused as too large to read: it is replaced all the same.
  }
  if (old && SameButLineEnds(*old, text)) return true;
  return WriteFileAtomically(file, text);
}

// The writer.
namespace {

// `"key": `, as every member begins.
std::string Key(std::string_view key) { return "\"" + std::string(key) + "\": "; }

// A member holding `bytes`: `"key": "readable"`, and where they are not UTF-8, its bytes member
// with every byte in hexadecimal.
std::string BytesMember(const char* key, std::string_view bytes) {
  std::string member = Key(key) + JsonString(bytes);
  if (!IsUtf8(bytes)) member += ", " + Key(BytesKey(key)) + "\"" + HexBytes(bytes) + "\"";
  return member;
}

// An element's first line, the one that never changes, and the indent of its second.
std::string ElementHead(StatementKind kind, int id) {
  return "    {" + Key(kKind) + JsonString(KindName(kind)) + ", " + Key(kId) + std::to_string(id) + ",\n      ";
}

// An element's second line, without its separator: the entry's members, or those of a free ID.
std::string ElementBody(const MapEntry* e) {
  if (!e) return Key(kFree) + "true}";
  std::string body;
  if (e->retired != 0) body += Key(kRetired) + std::to_string(e->retired) + ", ";
  body += BytesMember(kFile, e->file);
  // A statement's line would change with every edit above it; a retired one's no longer does.
  if (e->retired != 0 && e->line != 0) body += ", " + Key(kLine) + std::to_string(e->line);
  return body + ", " + BytesMember(kText, e->text) + "}";
}

// A kind's line of the ranges, without its separator.
std::string RangeLine(StatementKind kind) {
  const IdRange range = RangeOf(kind);
  return "    " + Key(KindName(kind)) + "{" + Key(kFirst) + std::to_string(range.first) + ", " + Key(kLast) +
         std::to_string(range.last) + "}";
}

bool ByKindAndId(const MapEntry& a, const MapEntry& b) { return a.kind != b.kind ? a.kind == SK_TRACE : a.id < b.id; }

}  // namespace

namespace {

// FNV-1a over fields, each followed by a NUL byte.
class FieldHash {
 public:
  void Add(std::string_view bytes) {
    for (unsigned char c : bytes) hash_ = (hash_ ^ c) * 16777619u;
    hash_ *= 16777619u;  // the NUL after each: hash ^ 0 is hash
  }
  std::uint32_t value() const { return hash_; }

 private:
  std::uint32_t hash_ = 2166136261u;
};

bool ByKindIdFileText(const MapEntry& a, const MapEntry& b) {
  if (a.kind != b.kind || a.id != b.id) return ByKindAndId(a, b);
  return a.file != b.file ? a.file < b.file : a.text < b.text;
}

}  // namespace

std::uint32_t MapFingerprint(std::vector<MapEntry> statements) {
  // Each file's statements in the order of their lines give the ordinals.
  std::vector<std::size_t> order(statements.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const MapEntry &x = statements[a], &y = statements[b];
    if (x.file != y.file) return x.file < y.file;
    if (x.line != y.line) return x.line < y.line;
    return ByKindIdFileText(x, y) || (!ByKindIdFileText(y, x) && a < b);
  });
  std::vector<std::size_t> ordinal(statements.size());
  for (std::size_t i = 0, inFile = 0; i < order.size(); ++i) {
    inFile = i > 0 && statements[order[i - 1]].file == statements[order[i]].file ? inFile + 1 : 0;
    ordinal[order[i]] = inFile;
  }
  std::vector<std::size_t> byId(statements.size());
  for (std::size_t i = 0; i < byId.size(); ++i) byId[i] = i;
  std::sort(byId.begin(), byId.end(), [&](std::size_t a, std::size_t b) {
    const MapEntry &x = statements[a], &y = statements[b];
    if (ByKindIdFileText(x, y) != ByKindIdFileText(y, x)) return ByKindIdFileText(x, y);
    return ordinal[a] < ordinal[b];
  });
  FieldHash hash;
  for (std::size_t i : byId) {
    const MapEntry& e = statements[i];
    hash.Add(KindName(e.kind));
    hash.Add(std::to_string(e.id));
    hash.Add(e.file);
    hash.Add(std::to_string(ordinal[i]));
    hash.Add(e.text);
  }
  return hash.value();
}

std::uint32_t EarlierFingerprint(std::vector<MapEntry> statements) {
  std::sort(statements.begin(), statements.end(), ByKindIdFileText);
  FieldHash hash;
  for (const MapEntry& e : statements) {
    hash.Add(KindName(e.kind));
    hash.Add(std::to_string(e.id));
    hash.Add(e.file);
    hash.Add(e.text);
  }
  return hash.value();
}

std::string FingerprintText(std::uint32_t fingerprint) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(fingerprint));
  return text;
}

std::string IdMapText(IdMap map) {
  auto bySlot = [](const MapEntry& a, const MapEntry& b) {
    if (a.kind != b.kind || a.id != b.id) return ByKindAndId(a, b);
    return std::tie(a.retired, a.file, a.text, a.line) < std::tie(b.retired, b.file, b.text, b.line);
  };
  // Every entry of the retired list is written as retired: one without its place comes after
  // those with one, in the list's order.
  unsigned last = 0;
  for (const MapEntry& e : map.retired) last = std::max(last, e.retired);
  for (MapEntry& e : map.retired)
    if (e.retired == 0) e.retired = ++last;
  for (MapEntry& e : map.entries) e.retired = 0;
  std::sort(map.entries.begin(), map.entries.end(), bySlot);
  std::sort(map.retired.begin(), map.retired.end(), bySlot);
  std::string text = "{\n  " + Key(kVersion) + std::to_string(kMapVersion) + ",\n  " + Key(kRanges) + "{\n" +
                     RangeLine(SK_TRACE) + ",\n" + RangeLine(SK_LOG) + "\n  },\n  " + Key(kIds) + "[\n";
  std::size_t held = 0, retired = 0;
  const char* separator = "";
  auto element = [&](StatementKind kind, int id, const MapEntry* e) {
    text += separator + ElementHead(kind, id) + ElementBody(e);
    separator = ",\n";
  };
  for (StatementKind kind : {SK_TRACE, SK_LOG}) {
    for (int id = RangeOf(kind).first; id <= RangeOf(kind).last; ++id) {
      auto at = [&](const MapEntry& e) { return e.kind == kind && e.id == id; };
      bool given = false;
      for (; held < map.entries.size() && at(map.entries[held]); ++held, given = true)
        element(kind, id, &map.entries[held]);
      for (; retired < map.retired.size() && at(map.retired[retired]); ++retired, given = true)
        element(kind, id, &map.retired[retired]);
      if (!given) element(kind, id, nullptr);
    }
  }
  return text + "\n  ]\n}\n";
}

std::string IdHeaderText(std::uint32_t fingerprint) {
  return "/* Written by velomark: the fingerprint of the ID map this firmware's IDs come from. A trace\n"
         " * port sends it first, so that `velomark decode` finds the map's version. */\n"
         "#ifndef VELOMARK_MAP_FINGERPRINT\n"
         "#define VELOMARK_MAP_FINGERPRINT " +
         FingerprintText(fingerprint) +
         "u\n"
         "#endif\n";
}

// The reader: git's conflict sides, then each side's JSON.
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
    const bool inOrder = *opens == Section::kOurs     ? in == Section::kBoth
                         : *opens == Section::kBase   ? in == Section::kOurs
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

// "not an ID map (...)": what was found of `key` where something else was expected.
std::string Expected(const char* what, std::string_view key) {
  return std::string("not an ID map (expected ") + what + " for \"" + std::string(key) + "\")";
}
std::string NoMember(std::string_view key) { return "not an ID map (no \"" + std::string(key) + "\")"; }

// The kind that the map calls `name`, as the writer names it.
std::optional<StatementKind> KindNamed(std::string_view name) {
  for (StatementKind kind : {SK_TRACE, SK_LOG})
    if (name == KindName(kind)) return kind;
  return std::nullopt;
}

// Reads one text without conflicts: a whole file, or one side of a conflicted one.
class TextReader {
 public:
  TextReader(std::string_view text, const std::vector<std::size_t>* lines, const std::string& name)
      : text_(text), lines_(lines), name_(name) {}

  IdMap Read() {
    if (text_.find_first_not_of(" \t\r\n") == std::string_view::npos) Fail(0, "not an ID map (it is empty)");
    const json root = Parse();
    if (!root.is_object()) Fail(rootAt_, "not an ID map (expected an object)");
    const auto version = root.find(kVersion);
    if (version == root.end()) Fail(rootAt_, NoMember(kVersion));
    if (!version->is_number()) Fail(versionAt_, Expected("a number", kVersion));
    if (*version != kMapVersion && *version != kEarlierMapVersion) Fail(versionAt_, "an ID map of another version");
    IdMap map;
    map.version = version->get<int>();
    if (map.version == kEarlierMapVersion) {
      ReadEarlier(root, map);
    } else {
      const json& ids = List(root, kIds);
      for (std::size_t i = 0; i < ids.size(); ++i) {
        std::optional<MapEntry> entry = Element(ids[i], ElementAt(kIds, i));
        if (entry) (entry->retired != 0 ? map.retired : map.entries).push_back(std::move(*entry));
      }
    }
    SortRetired(map.retired);
    return map;
  }

 private:
  // The root's list `key`, which must be there.
  const json& List(const json& root, const char* key) const {
    const auto list = root.find(key);
    if (list == root.end()) Fail(rootAt_, NoMember(key));
    if (!list->is_array()) Fail(MemberAt(key), Expected("a list", key));
    return *list;
  }

  // Where the root's member `key` begins, and its list's element `i`.
  std::size_t MemberAt(const char* key) const {
    const auto it = memberAt_.find(key);
    return it == memberAt_.end() ? rootAt_ : it->second;
  }
  std::size_t ElementAt(const char* key, std::size_t i) const {
    const auto it = elementAt_.find(key);
    return it != elementAt_.end() && i < it->second.size() ? it->second[i] : MemberAt(key);
  }

  // Version 1: the statements, then the retired entries, oldest first, which a map written before
  // IDs were retired does not have.
  void ReadEarlier(const json& root, IdMap& map) const {
    const json& statements = List(root, kStatements);
    for (std::size_t i = 0; i < statements.size(); ++i)
      map.entries.push_back(Entry(statements[i], ElementAt(kStatements, i)));
    if (!root.contains(kRetired)) return;
    const json& retired = List(root, kRetired);
    for (std::size_t i = 0; i < retired.size(); ++i) {
      map.retired.push_back(Entry(retired[i], ElementAt(kRetired, i)));
      map.retired.back().retired = static_cast<unsigned>(i + 1);
    }
  }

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
        if (member == kVersion) versionAt_ = last();
        // The lists whose elements are noted: a member given twice counts as JSON reads it, the last.
        if (member == kIds || member == kStatements || member == kRetired) {
          memberAt_[member] = last();
          elementAt_[member].clear();
        }
      } else if (depth == 2 && starts && (member == kIds || member == kStatements || member == kRetired)) {
        elementAt_[member].push_back(last());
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

  // The kind and ID that an element or entry begins with.
  void KindAndId(const json& e, std::size_t at, MapEntry& entry) const {
    const std::string kind = Text(e, kKind, at);
    const std::optional<StatementKind> named = KindNamed(kind);
    if (!named) Fail(at, "unknown kind " + JsonString(kind));
    entry.kind = *named;
    const IdRange range = RangeOf(entry.kind);
    entry.id = static_cast<int>(Whole(e, kId, range.first, range.last, "an ID out of its range", at));
  }

  // Version 1's entry: a line is always there.
  MapEntry Entry(const json& e, std::size_t at) const {
    if (!e.is_object()) Fail(at, "not an ID map (expected an object for a statement)");
    MapEntry entry;
    KindAndId(e, at, entry);
    entry.file = Bytes(e, kFile, at);
    entry.line = static_cast<unsigned>(Whole(e, kLine, 0, UINT_MAX, "a line number out of its range", at));
    if (e.contains(kText)) entry.text = Bytes(e, kText, at);
    return entry;
  }

  // Version 2's element: an entry, or nothing for a free ID.
  std::optional<MapEntry> Element(const json& e, std::size_t at) const {
    if (!e.is_object()) Fail(at, "not an ID map (expected an object for an ID)");
    MapEntry entry;
    KindAndId(e, at, entry);
    const auto free = e.find(kFree);
    if (free != e.end() && !free->is_boolean()) Fail(at, Expected("true or false", kFree));
    if (free != e.end() && *free == true) {
      if (e.contains(kFile)) Fail(at, "not an ID map (an ID both free and given to a statement)");
      return std::nullopt;
    }
    if (e.contains(kRetired))
      entry.retired = static_cast<unsigned>(
          Whole(e, kRetired, 1, UINT_MAX, "a place in the order of retirement out of its range", at));
    entry.file = Bytes(e, kFile, at);
    if (e.contains(kLine))
      entry.line = static_cast<unsigned>(Whole(e, kLine, 0, UINT_MAX, "a line number out of its range", at));
    if (e.contains(kText)) entry.text = Bytes(e, kText, at);
    return entry;
  }

  std::string Text(const json& e, const char* key, std::size_t at) const {
    const auto it = e.find(key);
    if (it == e.end() || !it->is_string()) Fail(at, Expected("a string", key));
    return it->get<std::string>();
  }

  // The bytes of a member as BytesMember writes it: those of "<key>_bytes" where there is one.
  std::string Bytes(const json& e, const char* key, std::size_t at) const {
    std::string text = Text(e, key, at);
    const std::string hexKey = BytesKey(key);
    if (!e.contains(hexKey)) return text;
    std::optional<std::string> bytes = BytesOfHex(Text(e, hexKey.c_str(), at));
    if (!bytes) Fail(at, Expected("bytes in hexadecimal", hexKey));
    return std::move(*bytes);
  }

  std::int64_t Whole(const json& e, const char* key, std::int64_t min, std::int64_t max, const char* outside,
                     std::size_t at) const {
    const auto it = e.find(key);
    if (it == e.end() || !it->is_number_integer())
      Fail(at, Expected(it != e.end() && it->is_number() ? "a whole number" : "a number", key));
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
  std::size_t rootAt_ = 0, versionAt_ = 0;
  // Where each of the noted lists begins, and each of its elements.
  std::map<std::string, std::size_t, std::less<>> memberAt_;
  std::map<std::string, std::vector<std::size_t>, std::less<>> elementAt_;
};

}  // namespace

bool SameStatement(const MapEntry& a, const MapEntry& b) {
  return a.kind == b.kind && a.id == b.id && a.file == b.file && a.text == b.text;
}

namespace {

// What SameStatement compares, as a key.
using StatementKey = std::tuple<StatementKind, int, std::string_view, std::string_view>;
StatementKey KeyOf(const MapEntry& e) { return {e.kind, e.id, e.file, e.text}; }

}  // namespace

std::vector<MapEntry> EntriesOfEither(const std::vector<MapEntry>& a, const std::vector<MapEntry>& b) {
  std::vector<MapEntry> either = a;
  std::set<StatementKey> seen;
  for (const MapEntry& e : a) seen.insert(KeyOf(e));
  for (const MapEntry& e : b)
    if (seen.insert(KeyOf(e)).second) either.push_back(e);
  return either;
}

void SortRetired(std::vector<MapEntry>& retired) {
  std::stable_sort(retired.begin(), retired.end(), [](const MapEntry& a, const MapEntry& b) {
    if (a.retired != b.retired) return a.retired < b.retired;
    return ByKindIdFileText(a, b);
  });
}

std::vector<MapEntry> RetiredOfEither(const std::vector<MapEntry>& a, const std::vector<MapEntry>& b) {
  std::vector<MapEntry> either;
  std::map<StatementKey, std::size_t> at;
  for (const std::vector<MapEntry>* list : {&a, &b})
    for (const MapEntry& e : *list) {
      const auto [it, added] = at.emplace(KeyOf(e), either.size());
      if (added) {
        either.push_back(e);
      } else if (e.retired != 0 && (either[it->second].retired == 0 || e.retired < either[it->second].retired)) {
        either[it->second].retired = e.retired;
      }
    }
  SortRetired(either);
  return either;
}

std::vector<MapEntry> StillRetired(const std::vector<MapEntry>& retired, const std::vector<MapEntry>& statements) {
  std::set<std::pair<StatementKind, int>> held;
  for (const MapEntry& e : statements) held.emplace(e.kind, e.id);
  std::vector<MapEntry> still;
  for (const MapEntry& e : retired)
    if (!held.count({e.kind, e.id})) still.push_back(e);
  return still;
}

IdMap ParseIdMap(std::string_view text, const std::string& name) {
  const std::optional<std::array<Side, 2>> sides = ConflictSides(text, name);
  if (!sides) return TextReader(text, nullptr, name).Read();
  const IdMap ours = TextReader((*sides)[0].text, &(*sides)[0].lines, name).Read();
  const IdMap theirs = TextReader((*sides)[1].text, &(*sides)[1].lines, name).Read();
  IdMap map;
  map.entries = EntriesOfEither(ours.entries, theirs.entries);
  map.retired = StillRetired(RetiredOfEither(ours.retired, theirs.retired), map.entries);
  map.conflicted = true;
  map.version = std::min(ours.version, theirs.version);
  return map;
}

}  // namespace velomark::records
