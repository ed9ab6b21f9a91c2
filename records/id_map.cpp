// Reads and writes the ID map, a stable interface for decoders of captured traces.
#include "records/id_map.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "project/command_error.h"
#include "project/json_reader.h"

namespace velomark::records {
using project::CommandError;
using project::Utf8Length;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* KindName(StatementKind kind) { return kind == SK_TRACE ? "__TRACE" : "__LOG"; }

std::string ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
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
  std::ifstream in(file, std::ios::binary);
  if (!in) throw CommandError("cannot read the ID map " + file.string());
  IdMap map;
  try {
    json root = json::parse(in);
    if (root.at("version").get<int>() != kMapVersion)
      throw CommandError(file.string() + ": an ID map of another version");
    for (const json& e : root.at("statements")) {
      MapEntry entry;
      std::string kind = e.at("kind").get<std::string>();
      if (kind != "__TRACE" && kind != "__LOG") throw CommandError(file.string() + ": unknown kind " + kind);
      entry.kind = kind == "__TRACE" ? SK_TRACE : SK_LOG;
      entry.id = e.at("id").get<int>();
      if (entry.id < (entry.kind == SK_TRACE ? 0x40 : 0) || entry.id > 0x7F)
        throw CommandError(file.string() + ": an ID out of its range");
      entry.file = e.at("file").get<std::string>();
      entry.line = e.at("line").get<unsigned>();
      entry.text = e.value("text", std::string());
      map.entries.push_back(std::move(entry));
    }
  } catch (const json::exception& e) {
    throw CommandError(file.string() + ": not an ID map (" + std::string(e.what()) + ")");
  }
  return map;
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
  return WriteAtomically(file, text);
}

bool WriteAtomically(const fs::path& file, const std::string& text) { return WriteFileAtomically(file, text); }

}  // namespace velomark::records
