// The decoder's table: each ID's line and JSON, made once from the map.
#include "decode/decode_table.h"

namespace velomark::decode {

DecodeTable::DecodeTable(const records::IdMap& map) : fingerprint_(records::EarlierFingerprint(map.entries)) {
  auto fill = [&](const records::MapEntry& e, bool retired) {
    Slot& slot = slots_[(e.kind == SK_LOG ? kIdSlots : 0) + e.id];
    slot.known = true;
    slot.retired = retired;
    slot.place = e.file + ":" + std::to_string(e.line) + ": " + e.text;
    slot.json = "\"file\": " + records::JsonString(e.file) + ", \"line\": " + std::to_string(e.line) +
                ", \"text\": " + records::JsonString(e.text);
  };
  // The newest retired entry of an ID names it, and a statement that holds it comes before any.
  for (const records::MapEntry& e : map.retired) fill(e, true);
  for (auto it = map.entries.rbegin(); it != map.entries.rend(); ++it) fill(*it, false);
  for (Slot& slot : slots_)
    if (!slot.known) slot.json = kNoPlace;
}

}  // namespace velomark::decode
