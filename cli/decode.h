// velomark decode: the statements that captured trace records name, by the ID map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cli/options.h"
#include "records/map_format.h"

namespace velomark::cli {

// What each ID of a map decodes to, ready to print.
class DecodeTable {
 public:
  // `entries` decode as themselves, `retired` (oldest first) as "(retired)" where no entry holds
  // the ID; `fingerprint` is the map's.
  explicit DecodeTable(const records::IdMap& map);
  std::uint32_t fingerprint() const { return fingerprint_; }

  struct Slot {
    bool known = false;
    bool retired = false;
    std::string place;  // "file:line: text"
    std::string json;   // "\"file\": ..., \"line\": ..., \"text\": ..."
  };
  const Slot& Of(bool log, std::uint32_t id) const { return slots_[(log ? 128 : 0) + id]; }

 private:
  Slot slots_[256];
  std::uint32_t fingerprint_;
};

// Decodes one capture as it arrives, into `out`. A fingerprint record asks `choose` for the table
// of the map it names, which decodes the records after it.
class CaptureDecoder {
 public:
  using Choose = std::function<const DecodeTable&(std::uint32_t fingerprint, std::string& said)>;
  CaptureDecoder(const DecodeRequest& request, std::string name, bool named, const DecodeTable& table, Choose choose,
                 std::string& out);

  void Add(const unsigned char* bytes, std::size_t size);
  // After the capture's last byte.
  void End();
  // Records that did not decode: IDs that no statement holds, records cut short, what is no record.
  std::uint64_t failures() const { return failures_; }

 private:
  void Word(std::uint32_t word, std::uint64_t offset);
  void Token(std::uint64_t offset);
  void Record(const char* kind, std::uint32_t id, const DecodeTable::Slot* slot, const std::uint32_t* value,
              std::uint64_t offset);
  void Fingerprint(std::uint32_t fingerprint, std::uint64_t offset);
  void Problem(std::uint64_t offset, const char* kind, const std::uint32_t* value, const std::string& problem);
  void Json(std::uint64_t offset, std::string_view kind, const std::uint32_t* id, std::string_view place,
            const std::uint32_t* value, bool retired, std::string_view problem);

  const bool text_, json_;
  const std::string name_;  // for JSON, and before each line when `named`
  const std::string prefix_;
  const DecodeTable* table_;
  Choose choose_;
  std::string& out_;
  std::uint64_t at_ = 0;  // bytes of the capture so far
  // A record whose second word is still to come: a __LOG (its ID) or a fingerprint.
  enum class Waiting { kNothing, kValue, kFingerprint } waiting_ = Waiting::kNothing;
  std::uint32_t waitingId_ = 0;
  std::uint64_t waitingAt_ = 0;
  unsigned char partial_[4];  // of a word that a read cut
  std::size_t partialSize_ = 0;
  std::string token_;  // of a number that a read cut
  std::uint64_t tokenAt_ = 0;
  std::uint64_t failures_ = 0;
};

// Runs velomark decode; the exit status.
int RunDecode(const DecodeRequest& request);

}  // namespace velomark::cli
