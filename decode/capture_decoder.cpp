// The streaming decoder: words or numbers as text, cut anywhere by the reads, into records and
// their lines; a damaged or unknown record is a line of its own with its byte offset.
#include "decode/capture_decoder.h"

#include <optional>
#include <utility>

#include "decode/number_text.h"
#include "numbering/statement.h"
#include "records/map_format.h"

namespace velomark::decode {

namespace {

// " = 16 (0x10)"
void AppendValue(std::string& out, std::uint32_t value) {
  out += " = ";
  AppendDecimal(out, value);
  out += " (";
  AppendHex(out, value);
  out += ')';
}

// A fixed set, independent of the locale, unlike std::isspace.
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A number as a console shows it: 0x and hexadecimal digits, or decimal digits; 32 bits at most.
std::optional<std::uint32_t> NumberOf(std::string_view token) {
  // A bare "0x" is too short to count as hexadecimal, so it is read as decimal and rejected at the
  // x.
  const bool hex = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
  if (hex) token.remove_prefix(2);
  if (token.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : token) {
    int digit = c >= '0' && c <= '9' ? c - '0' : -1;
    // Letters count as digits after a 0x prefix alone: "0xA" is 10, while "12a" is no number.
    if (hex && digit < 0) digit = c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    n = n * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    // Checked after each digit, so n enters a round at no more than 32 bits and the 64-bit product
    // cannot overflow. Leading zeros cost nothing: 0x000000040 is 64.
    if (n > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

}  // namespace

// prefix_ is built from name_, not from the moved-from parameter, which works because the class
// declares name_ before prefix_. The table and the output string are held by address, so both have
// to outlive their use here.
CaptureDecoder::CaptureDecoder(const Style& style, std::string name, bool named, const DecodeTable& table,
                               Choose choose, std::string& out)
    : text_(style.text),
      json_(style.json),
      name_(std::move(name)),
      prefix_(named ? name_ + ": " : ""),
      table_(&table),
      choose_(std::move(choose)),
      out_(out) {}

void CaptureDecoder::Add(const unsigned char* bytes, std::size_t size) {
  const unsigned char* end = bytes + size;
  if (text_) {
    for (const unsigned char* p = bytes; p < end; ++p) {
      if (!IsBlank(*p)) {
        // at_ still counts just the bytes of earlier calls, so adding the position in this read
        // gives the offset in the whole capture. It is noted at the first character because the
        // token may end in a later read.
        if (token_.empty()) tokenAt_ = at_ + static_cast<std::uint64_t>(p - bytes);
        // A token longer than any number is no number however it goes on.
        if (token_.size() < 64) token_ += static_cast<char>(*p);
      } else if (!token_.empty()) {
        Token(tokenAt_);
      }
    }
    at_ += size;
    return;
  }
  const unsigned char* p = bytes;
  // Where the cut word began, worked out before partialSize_ and at_ change: with 6 bytes seen and
  // 2 of them held, the word starts at byte 4.
  const std::uint64_t partialAt = at_ - partialSize_;
  while (partialSize_ > 0 && partialSize_ < kWordBytes && p < end) partial_[partialSize_++] = *p++;
  // If the read was too short to complete the word, p has reached the end, the loops below do
  // nothing and the bytes wait for the next call.
  if (partialSize_ == kWordBytes) {
    Word(WordAt(partial_), partialAt);
    partialSize_ = 0;
  }
  for (; static_cast<std::size_t>(end - p) >= kWordBytes; p += kWordBytes)
    Word(WordAt(p), at_ + static_cast<std::uint64_t>(p - bytes));
  while (p < end) partial_[partialSize_++] = *p++;
  at_ += size;
}

void CaptureDecoder::End() {
  // The last number may have no blank after it. It has to be decoded before the checks below,
  // since it can complete a record or open one: "0x40\n0x102" ends with a __LOG that lacks its
  // value.
  if (text_ && !token_.empty()) Token(tokenAt_);
  // A record cut inside its second word is one record cut short.
  if (partialSize_ > 0 && waiting_ == Waiting::kNothing)
    Problem(at_ - partialSize_, nullptr, nullptr,
            "the capture ends inside a word (" + std::to_string(partialSize_) + " of its 4 bytes)");
  partialSize_ = 0;
  if (waiting_ == Waiting::kValue) {
    std::string what = "the capture ends inside a __LOG record (";
    // Puts the word back together as the capture holds it: ID 2 is shown as 0x102.
    AppendHex(what, kLogRecord | waitingId_);
    Problem(waitingAt_, "__LOG", nullptr, what + ", its value is missing)");
  } else if (waiting_ == Waiting::kFingerprint) {
    Problem(waitingAt_, "fingerprint", nullptr, "the capture ends inside a fingerprint record");
  }
  // Cleared after the reports, because Problem reads waiting_ to tell whether a cut __LOG still
  // has an ID to name.
  waiting_ = Waiting::kNothing;
}

void CaptureDecoder::Token(std::uint64_t offset) {
  const std::optional<std::uint32_t> word = NumberOf(token_);
  if (word) {
    Word(*word, offset);
  } else {
    const std::string shown = token_.size() < 64 ? token_ : token_.substr(0, 32) + "...";
    // A bad token leaves waiting_ as it was, so in "0x102 zz 16" the zz is reported and 16 still
    // becomes the value of the __LOG.
    Problem(offset, nullptr, nullptr, records::JsonString(shown) + " is no number");
  }
  token_.clear();
}

void CaptureDecoder::Word(std::uint32_t word, std::uint64_t offset) {
  // A pending record comes before any look at the word, because every 32-bit word is a possible
  // value: 0x40 after 0x102 is the value 64, not a __TRACE.
  if (waiting_ == Waiting::kValue) {
    waiting_ = Waiting::kNothing;
    const DecodeTable::Slot& slot = table_->Of(true, waitingId_);
    Record("__LOG", waitingId_, &slot, &word, waitingAt_);
    return;
  }
  if (waiting_ == Waiting::kFingerprint) {
    waiting_ = Waiting::kNothing;
    Fingerprint(word, waitingAt_);
    return;
  }
  // A __TRACE is complete in one word and printed at once. For a __LOG, the comparison with
  // kLogRecord comes before the subtraction, which would wrap around for smaller words.
  if (RangeOf(SK_TRACE).Holds(word)) {
    Record("__TRACE", word, &table_->Of(false, word), nullptr, offset);
  } else if (word >= kLogRecord && RangeOf(SK_LOG).Holds(word - kLogRecord)) {
    waiting_ = Waiting::kValue;
    waitingId_ = word - kLogRecord;
    // The record is reported at its first word, even though it is printed when the second arrives.
    waitingAt_ = offset;
  } else if (word == kFingerprintRecord) {
    waiting_ = Waiting::kFingerprint;
    waitingAt_ = offset;
  } else {
    std::string what;
    // Padded to eight digits, as in 0x00000345, where the IDs elsewhere are printed without
    // padding.
    AppendHex(what, word, true);
    Problem(offset, nullptr, &word, what + " is no record");
  }
}

// One JSON object per record; `kind` and `problem` are JSON already ("null" where there is none).
void CaptureDecoder::Json(std::uint64_t offset, std::string_view kind, const std::uint32_t* id, std::string_view place,
                          const std::uint32_t* value, bool retired, std::string_view problem) {
  auto number = [&](const std::uint32_t* n) {
    if (n)
      AppendDecimal(out_, *n);
    else
      out_ += "null";
  };
  out_ += "{\"capture\": ";
  out_ += records::JsonString(name_);
  out_ += ", \"offset\": ";
  AppendDecimal(out_, offset);
  out_ += ", \"kind\": ";
  out_ += kind;
  out_ += ", \"id\": ";
  number(id);
  out_ += ", ";
  out_ += place;
  out_ += ", \"value\": ";
  number(value);
  out_ += retired ? ", \"retired\": true, \"problem\": " : ", \"retired\": false, \"problem\": ";
  out_ += problem;
  out_ += "}\n";
}

void CaptureDecoder::Record(const char* kind, std::uint32_t id, const DecodeTable::Slot* slot,
                            const std::uint32_t* value, std::uint64_t offset) {
  const bool known = slot && slot->known;
  if (!known) ++failures_;
  // Counted whether or not the ID is known, so one record can raise both counters.
  if (table_->foreign()) ++foreign_;
  if (json_) {
    Json(offset, "\"" + std::string(kind) + "\"", &id, slot->json, value, known && slot->retired,
         known ? "null" : "\"no statement holds this ID\"");
    return;
  }
  out_ += prefix_;
  if (known) {
    out_ += slot->place;
    if (value) AppendValue(out_, *value);
    if (slot->retired) out_ += " (retired)";
    out_ += '\n';
    return;
  }
  // With no statement to point to, the byte offset tells where the record is; lines of known
  // records leave it out.
  out_ += "byte ";
  AppendDecimal(out_, offset);
  out_ += ": ";
  out_ += kind;
  out_ += ' ';
  AppendHex(out_, id);
  if (value) AppendValue(out_, *value);
  out_ += ", which no statement holds\n";
}

void CaptureDecoder::Fingerprint(std::uint32_t fingerprint, std::uint64_t offset) {
  std::string said;
  // Takes effect with the next word. Just the address is kept, so the chosen table has to live as
  // long as records are decoded with it. The text in `said` goes into the plain line below and is
  // left out of the JSON.
  table_ = &choose_(fingerprint, said);
  if (json_) {
    Json(offset, "\"fingerprint\"", nullptr, kNoPlace, &fingerprint, false, "null");
    return;
  }
  out_ += prefix_;
  out_ += "fingerprint ";
  AppendHex(out_, fingerprint, true);
  out_ += said;
  out_ += '\n';
}

void CaptureDecoder::Problem(std::uint64_t offset, const char* kind, const std::uint32_t* value,
                             const std::string& problem) {
  ++failures_;
  if (json_) {
    // A __LOG record cut short still names its ID, and the statement that holds it.
    const bool cutLog = kind && waiting_ == Waiting::kValue;
    // Requiring a kind keeps a bad token between a __LOG and its value from being reported under
    // that record's ID, since it passes none.
    Json(offset, kind ? "\"" + std::string(kind) + "\"" : "null", cutLog ? &waitingId_ : nullptr,
         cutLog ? table_->Of(true, waitingId_).json : kNoPlace, value, false, records::JsonString(problem));
    return;
  }
  out_ += prefix_ + "byte ";
  AppendDecimal(out_, offset);
  out_ += ": " + problem + "\n";
}

}  // namespace velomark::decode
