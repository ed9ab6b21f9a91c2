// The ID map's text as version 1 had it, byte for byte as earlier runs wrote it: the readers'
// tests hold every such map to being read still.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "numbering/statement.h"
#include "platform/utf8.h"
#include "records/map_format.h"

namespace velomark::testing {

// A member of bytes, with its "_bytes" member where they are not UTF-8.
inline std::string EarlierBytesMember(const std::string& key, const std::string& bytes) {
  std::string member = "\"" + key + "\": " + records::JsonString(bytes);
  if (IsUtf8(bytes)) return member;
  static const char kDigits[] = "0123456789abcdef";
  member += ", \"" + key + "_bytes\": \"";
  for (unsigned char c : bytes) {
    member += kDigits[c >> 4];
    member += kDigits[c & 0xF];
  }
  return member + "\"";
}

// One entry's line, without its indent and separator.
inline std::string EarlierEntryLine(const records::MapEntry& e) {
  return "{\"kind\": " + records::JsonString(KindName(e.kind)) + ", \"id\": " + std::to_string(e.id) + ", " +
         EarlierBytesMember("file", e.file) + ", \"line\": " + std::to_string(e.line) + ", " +
         EarlierBytesMember("text", e.text) + "}";
}

// The whole text: the fingerprint, each kind's count of IDs in use, the statements by kind and ID,
// and the retired entries in the list's order.
inline std::string EarlierMapText(records::IdMap map) {
  std::stable_sort(map.entries.begin(), map.entries.end(), [](const records::MapEntry& a, const records::MapEntry& b) {
    return a.kind != b.kind ? a.kind == SK_TRACE : a.id < b.id;
  });
  std::set<std::pair<StatementKind, int>> inUse;
  for (const records::MapEntry& e : map.entries) inUse.emplace(e.kind, e.id);
  auto count = [&](StatementKind kind) {
    return std::to_string(std::count_if(inUse.begin(), inUse.end(), [&](const auto& id) { return id.first == kind; }));
  };
  auto list = [](const char* key, const std::vector<records::MapEntry>& entries, const char* after) {
    std::string text = std::string("  \"") + key + "\": [";
    const char* separator = "\n";
    for (const records::MapEntry& e : entries) {
      text += separator + ("    " + EarlierEntryLine(e));
      separator = ",\n";
    }
    return text + (entries.empty() ? "]" : "\n  ]") + after;
  };
  return "{\n  \"version\": 1,\n  \"fingerprint\": \"" +
         records::FingerprintText(records::EarlierFingerprint(map.entries)) +
         "\",\n  \"ranges\": {\n    \"__TRACE\": {\"first\": 64, \"last\": 127, \"in_use\": " + count(SK_TRACE) +
         "},\n    \"__LOG\": {\"first\": 0, \"last\": 127, \"in_use\": " + count(SK_LOG) + "}\n  },\n" +
         list("statements", map.entries, ",\n") + list("retired", map.retired, "\n}\n");
}

}  // namespace velomark::testing
