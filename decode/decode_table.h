// The table a capture decodes with: a record costs a lookup and a copy.
#pragma once

#include <cstdint>
#include <string>

#include "numbering/statement.h"
#include "records/map_format.h"

namespace velomark::decode {

// The JSON of a record that no statement holds, or that names none.
inline constexpr char kNoPlace[] = "\"file\": null, \"line\": null, \"text\": null";

// What each ID of a map decodes to, ready to print.
class DecodeTable {
 public:
  // `entries` decode as themselves, `retired` (oldest first) as "(retired)" where no entry holds
  // the ID; an entry's line 0 is one that was not found. `fingerprint` is the map's
  // (MapFingerprint), `earlier` its fingerprint as older firmware sends it.
  explicit DecodeTable(const records::IdMap& map);
  std::uint32_t fingerprint() const { return fingerprint_; }
  std::uint32_t earlier() const { return earlier_; }
  bool Names(std::uint32_t fingerprint) const { return fingerprint == fingerprint_ || fingerprint == earlier_; }

  // The same table for records whose map this is not: they decode, and are counted as foreign.
  DecodeTable Foreign() const;
  bool foreign() const { return foreign_; }

  struct Slot {
    bool known = false;
    bool retired = false;
    std::string place;  // "file:line: text", or "file: text"
    std::string json;   // "\"file\": ..., \"line\": ..., \"text\": ..."
  };
  const Slot& Of(bool log, std::uint32_t id) const { return slots_[(log ? kIdSlots : 0) + id]; }

 private:
  Slot slots_[2 * kIdSlots];
  std::uint32_t fingerprint_, earlier_;
  bool foreign_ = false;
};

}  // namespace velomark::decode
