// The decoder's table: each ID's line and JSON, made once from the map.
#include "decode/decode_table.h"

namespace velomark::decode {

DecodeTable::DecodeTable(const records::IdMap& map)
    : fingerprint_(records::MapFingerprint(map.entries)), earlier_(records::EarlierFingerprint(map.entries)) {
  auto fill = [&](const records::MapEntry& e, bool retired) {
    Slot& slot = slots_[(e.kind == SK_LOG ? kIdSlots : 0) + e.id];
    slot.known = true;
    slot.retired = retired;
    // A statement whose line was not found names its file alone.
    const std::string line = e.line != 0 ? std::to_string(e.line) : "";
    slot.place = e.file + (e.line != 0 ? ":" + line : "") + ": " + e.text;
    slot.json = "\"file\": " + records::JsonString(e.file) + ", \"line\": " + (e.line != 0 ? line : "null") +
                ", \"text\": " + records::JsonString(e.text);
  };
  // The newest retired entry of an ID names it, and a statement that holds it comes before any.
  for (const records::MapEntry& e : map.retired) fill(e, true);
  for (auto it = map.entries.rbegin(); it != map.entries.rend(); ++it) fill(*it, false);
  for (Slot& slot : slots_)
    if (!slot.known) slot.json = kNoPlace;
}

DecodeTable DecodeTable::Foreign() const {
  DecodeTable table = *this;
  table.foreign_ = true;
  return table;
}

}  // namespace velomark::decode
