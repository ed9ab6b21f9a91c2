// velomark decode: reads captures as they arrive and prints the statement of each record.
#include "cli/decode.h"

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/inputs.h"
#include "platform/input_stream.h"
#include "base/command_error.h"
#include "records/map_history.h"

namespace velomark::cli {
namespace fs = std::filesystem;

namespace {

// The example's trace port: a __TRACE record is its ID, a __LOG record 0x100 and its ID followed
// by the value, the map's fingerprint 0x200 followed by the fingerprint.
constexpr std::uint32_t kLogRecord = 0x100;
constexpr std::uint32_t kFingerprintRecord = 0x200;

constexpr std::size_t kReadSize = 256 * 1024;

constexpr char kNoPlace[] = "\"file\": null, \"line\": null, \"text\": null";

void AppendDecimal(std::string& out, std::uint64_t n) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  do *--p = static_cast<char>('0' + n % 10);
  while ((n /= 10) != 0);
  out.append(p, static_cast<std::size_t>(end - p));
}

// "0x" and the digits, without leading zeros; eight digits when `wide`.
void AppendHex(std::string& out, std::uint32_t n, bool wide = false) {
  static const char kDigits[] = "0123456789abcdef";
  char digits[10];
  int count = 0;
  do {
    digits[9 - count++] = kDigits[n & 0xF];
    n >>= 4;
  } while (n != 0 || (wide && count < 8));
  out += "0x";
  out.append(digits + 10 - count, static_cast<std::size_t>(count));
}

// " = 16 (0x10)"
void AppendValue(std::string& out, std::uint32_t value) {
  out += " = ";
  AppendDecimal(out, value);
  out += " (";
  AppendHex(out, value);
  out += ')';
}

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A number as a console shows it: 0x and hexadecimal digits, or decimal digits; 32 bits at most.
std::optional<std::uint32_t> NumberOf(std::string_view token) {
  const bool hex = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
  if (hex) token.remove_prefix(2);
  if (token.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : token) {
    int digit = c >= '0' && c <= '9' ? c - '0' : -1;
    if (hex && digit < 0) digit = c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    n = n * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    if (n > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

}  // namespace

DecodeTable::DecodeTable(const records::IdMap& map) : fingerprint_(records::MapFingerprint(map.entries)) {
  auto fill = [&](const records::MapEntry& e, bool retired) {
    Slot& slot = slots_[(e.kind == SK_LOG ? 128 : 0) + e.id];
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

CaptureDecoder::CaptureDecoder(const DecodeRequest& request, std::string name, bool named, const DecodeTable& table,
                               Choose choose, std::string& out)
    : text_(request.text),
      json_(request.json),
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
  const std::uint64_t partialAt = at_ - partialSize_;
  while (partialSize_ > 0 && partialSize_ < 4 && p < end) partial_[partialSize_++] = *p++;
  if (partialSize_ == 4) {
    Word(std::uint32_t{partial_[0]} | std::uint32_t{partial_[1]} << 8 | std::uint32_t{partial_[2]} << 16 |
             std::uint32_t{partial_[3]} << 24,
         partialAt);
    partialSize_ = 0;
  }
  for (; end - p >= 4; p += 4)
    Word(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24,
         at_ + static_cast<std::uint64_t>(p - bytes));
  while (p < end) partial_[partialSize_++] = *p++;
  at_ += size;
}

void CaptureDecoder::End() {
  if (text_ && !token_.empty()) Token(tokenAt_);
  // A record cut inside its second word is one record cut short.
  if (partialSize_ > 0 && waiting_ == Waiting::kNothing)
    Problem(at_ - partialSize_, nullptr, nullptr,
            "the capture ends inside a word (" + std::to_string(partialSize_) + " of its 4 bytes)");
  partialSize_ = 0;
  if (waiting_ == Waiting::kValue) {
    std::string what = "the capture ends inside a __LOG record (";
    AppendHex(what, kLogRecord | waitingId_);
    Problem(waitingAt_, "__LOG", nullptr, what + ", its value is missing)");
  } else if (waiting_ == Waiting::kFingerprint) {
    Problem(waitingAt_, "fingerprint", nullptr, "the capture ends inside a fingerprint record");
  }
  waiting_ = Waiting::kNothing;
}

void CaptureDecoder::Token(std::uint64_t offset) {
  const std::optional<std::uint32_t> word = NumberOf(token_);
  if (word) {
    Word(*word, offset);
  } else {
    const std::string shown = token_.size() < 64 ? token_ : token_.substr(0, 32) + "...";
    Problem(offset, nullptr, nullptr, records::JsonString(shown) + " is no number");
  }
  token_.clear();
}

void CaptureDecoder::Word(std::uint32_t word, std::uint64_t offset) {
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
  if (word >= 0x40 && word < 0x80) {
    Record("__TRACE", word, &table_->Of(false, word), nullptr, offset);
  } else if (word >= kLogRecord && word < kLogRecord + 0x80) {
    waiting_ = Waiting::kValue;
    waitingId_ = word - kLogRecord;
    waitingAt_ = offset;
  } else if (word == kFingerprintRecord) {
    waiting_ = Waiting::kFingerprint;
    waitingAt_ = offset;
  } else {
    std::string what;
    AppendHex(what, word, true);
    Problem(offset, nullptr, &word, what + " is no record");
  }
}

// One JSON object per record; `kind` and `problem` are JSON already ("null" where there is none).
void CaptureDecoder::Json(std::uint64_t offset, std::string_view kind, const std::uint32_t* id, std::string_view place,
                          const std::uint32_t* value, bool retired, std::string_view problem) {
  auto number = [&](const std::uint32_t* n) {
    if (n) AppendDecimal(out_, *n);
    else out_ += "null";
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
    Json(offset, kind ? "\"" + std::string(kind) + "\"" : "null", cutLog ? &waitingId_ : nullptr,
         cutLog ? table_->Of(true, waitingId_).json : kNoPlace, value, false, records::JsonString(problem));
    return;
  }
  out_ += prefix_ + "byte ";
  AppendDecimal(out_, offset);
  out_ += ": " + problem + "\n";
}

namespace {

// The map that decodes a capture, and the versions of it that captures name by their fingerprint.
class MapChoice {
 public:
  MapChoice(fs::path file, std::string name, const records::IdMap& map)
      : file_(std::move(file)), name_(std::move(name)), current_(map) {}

  const DecodeTable& current() const { return current_; }

  const DecodeTable& For(std::uint32_t fingerprint, std::string& said) {
    if (fingerprint == current_.fingerprint()) {
      said = " (" + name_ + ")";
      return current_;
    }
    auto it = versions_.find(fingerprint);
    if (it == versions_.end()) it = versions_.emplace(fingerprint, Look(fingerprint)).first;
    said = it->second.said;
    return it->second.table ? *it->second.table : current_;
  }

 private:
  struct Version {
    std::unique_ptr<DecodeTable> table;  // none: not found, the map as it is decodes
    std::string said;
  };

  Version Look(std::uint32_t fingerprint) {
    Version version;
    std::string shown;
    AppendHex(shown, fingerprint, true);
    if (std::optional<records::MapVersion> found = records::FindMapVersion(file_, fingerprint)) {
      version.table = std::make_unique<DecodeTable>(found->map);
      version.said = " (" + name_ + " of commit " + found->commit + ")";
      std::fprintf(stderr, "velomark: the capture's map %s is %s as of commit %s (%s); decoding with it\n",
                   shown.c_str(), name_.c_str(), found->commit.c_str(), found->subject.c_str());
    } else {
      std::string own;
      AppendHex(own, current_.fingerprint(), true);
      version.said = " (not " + name_ + "'s)";
      std::fprintf(stderr,
                   "velomark: warning: the capture's map %s is not %s (%s), nor any version of it in git; decoding "
                   "with %s as it is\n",
                   shown.c_str(), name_.c_str(), own.c_str(), name_.c_str());
    }
    return version;
  }

  fs::path file_;
  std::string name_;
  DecodeTable current_;
  std::map<std::uint32_t, Version> versions_;
};

records::IdMap ReadMapToDecode(const fs::path& file) {
  std::optional<records::IdMap> map;
  try {
    map = records::ReadIdMap(file);
  } catch (const RunFailure& e) {
    throw CommandError(e.what());
  }
  if (!map) throw CommandError("there is no ID map " + file.string() + "; name one with --map");
  if (map->conflicted)
    std::fprintf(stderr, "velomark: warning: %s has merge conflicts; its records decode by both of its sides\n",
                 file.string().c_str());
  return std::move(*map);
}

// Decodes one capture; false when it cannot be read.
bool DecodeOne(const DecodeRequest& request, const std::string& name, bool named, MapChoice& maps,
               std::uint64_t& failures) {
  std::string problem;
  std::optional<InputStream> opened = name == "-" ? std::optional<InputStream>(InputStream())
                                                  : InputStream::Open(fs::path(name), problem);
  if (!opened) {
    std::fprintf(stderr, "velomark: cannot read the capture %s: %s\n", name.c_str(), problem.c_str());
    return false;
  }
  std::string out;
  CaptureDecoder decoder(
      request, name == "-" ? "standard input" : name, named, maps.current(),
      [&](std::uint32_t fingerprint, std::string& said) -> const DecodeTable& { return maps.For(fingerprint, said); },
      out);
  std::vector<unsigned char> buffer(kReadSize);
  // Output that cannot be written (a reader that went away) ends the decoding: a capture from a
  // serial port would otherwise be read for ever.
  auto flush = [&] {
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    out.clear();
    return std::ferror(stdout) == 0;
  };
  for (;;) {
    std::size_t got = 0;
    if (!opened->Read(buffer.data(), buffer.size(), got)) {
      decoder.End();
      flush();
      std::fprintf(stderr, "velomark: cannot read the capture %s any further\n", name.c_str());
      return false;
    }
    if (got == 0) break;
    decoder.Add(buffer.data(), got);
    // What arrived is printed at once: a capture streamed from a board shows as it comes.
    if (!flush()) return true;
  }
  decoder.End();
  flush();
  failures += decoder.failures();
  return true;
}

}  // namespace

int RunDecode(const DecodeRequest& request) {
  const fs::path file = request.map ? *request.map : *SettingsOf(Options()).map;
  const std::string name = request.map ? file.string() : file.filename().string();
  MapChoice maps(file, name, ReadMapToDecode(file));
  std::vector<std::string> captures = request.captures;
  if (captures.empty()) captures.push_back("-");
  std::uint64_t failures = 0;
  bool unreadable = false;
  for (const std::string& capture : captures) {
    if (!DecodeOne(request, capture, captures.size() > 1, maps, failures)) unreadable = true;
    if (std::ferror(stdout)) return 1;
  }
  return unreadable ? 2 : failures > 0 ? 1 : 0;
}

}  // namespace velomark::cli
