// The streaming decoder: a capture's bytes in, as they arrive, and the lines of its records out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "decode/decode_table.h"
#include "decode/record_layout.h"
#include "decode/style.h"

namespace velomark::decode {

// Decodes one capture as it arrives, into `out`. A fingerprint record asks `choose` for the table
// of the map it names, which decodes the records after it.
class CaptureDecoder {
 public:
  using Choose = std::function<const DecodeTable&(std::uint32_t fingerprint, std::string& said)>;
  CaptureDecoder(const Style& style, std::string name, bool named, const DecodeTable& table, Choose choose,
                 std::string& out);

  void Add(const unsigned char* bytes, std::size_t size);
  // After the capture's last byte.
  void End();
  // Records that did not decode: IDs that no statement holds, records cut short, what is no record.
  std::uint64_t failures() const { return failures_; }
  // Records decoded by a table of a map that is not the capture's (DecodeTable::foreign).
  std::uint64_t foreign() const { return foreign_; }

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
  unsigned char partial_[kWordBytes];  // of a word that a read cut
  std::size_t partialSize_ = 0;
  std::string token_;  // of a number that a read cut
  std::uint64_t tokenAt_ = 0;
  std::uint64_t failures_ = 0;
  std::uint64_t foreign_ = 0;
};

}  // namespace velomark::decode
