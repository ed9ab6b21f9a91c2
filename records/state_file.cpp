// Reads and writes the state file: length-prefixed fields, and a checksum over all of it, so that
// a truncated or altered file is never trusted in part.
#include "records/state_file.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <utility>

#include "numbering/statement.h"
#include "records/decimal.h"

namespace velomark::records {
namespace {

constexpr char kMagic[] = "velomark-state";
constexpr std::uint64_t kBasis = 14695981039346656037ull;

std::uint64_t Mix(std::uint64_t hash, std::uint64_t word) {
  hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
  return hash ^ (hash >> 29);
}

// Eight bytes at a time (a last part word filled with zeros): a state of 100,000 files is some
// 11 MB. A text whose length is a multiple of eight can be continued from its checksum, which is
// why the writer pads the text to one.
std::uint64_t Checksum(std::string_view text, std::uint64_t hash = kBasis) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    hash = Mix(hash, word);
  }
  if (i < text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, text.size() - i);
    hash = Mix(hash, word);
  }
  return hash;
}

// The last line of a state's text: "end" and the checksum of all before it.
std::string EndLine(std::uint64_t checksum) {
  char end[40];
  std::snprintf(end, sizeof end, "end %016" PRIx64 "\n", checksum);
  return end;
}
constexpr std::size_t kEndLineSize = 4 + 16 + 1;

// The first line of the added records' file: it names the state they were added to.
std::string AddedHeader(std::uint64_t stateChecksum) {
  char header[64];
  std::snprintf(header, sizeof header, "%s-added %d %016" PRIx64 "\n", kMagic, kStateVersion, stateChecksum);
  return header;
}

// A line of blanks that brings the text to a multiple of eight bytes.
void Pad(std::string& out) {
  const std::size_t missing = (8 - out.size() % 8) % 8;
  if (missing > 0) out.append(missing - 1, ' ').push_back('\n');
}

void PutText(std::string& out, std::string_view text) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, text.size());
  out.append(digits, end);
  out += ':';
  out += text;
}

// A blank, then the number.
template <class Number>
void PutNumber(std::string& out, Number n) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, n);
  out += ' ';
  out.append(digits, end);
}

void PutStat(std::string& out, const FileStat& s) {
  PutNumber(out, s.size);
  PutNumber(out, s.modified);
  PutNumber(out, s.changed);
  PutNumber(out, s.inode);
}

// "ig" and its counts, then a line for each rule file ("r") and each ignored file ("i").
void PutIgnores(std::string& out, const IgnoresSeen& ignores) {
  out += "ig";
  PutNumber(out, ignores.present ? 1 : 0);
  PutNumber(out, ignores.filesFingerprint);
  PutNumber(out, ignores.rules.size());
  PutNumber(out, ignores.ignored.size());
  out += ' ';
  PutText(out, ignores.environment);
  out += '\n';
  for (const RuleFile& rule : ignores.rules) {
    out += "r";
    PutNumber(out, rule.gitignore ? 1 : 0);
    PutNumber(out, rule.stat ? 1 : 0);
    PutStat(out, rule.stat.value_or(FileStat()));
    out += ' ';
    PutText(out, rule.path);
    out += '\n';
  }
  for (const std::string& file : ignores.ignored) {
    out += "i ";
    PutText(out, file);
    out += '\n';
  }
}

// Reads the fields back; any surprise makes the whole state untrusted. Over a part of the text
// that more may follow (`more`), a field that runs to the part's end is Short instead: the caller
// reads on and reads the record again.
class Cursor {
 public:
  explicit Cursor(std::string_view text, bool more = false) : text_(text), more_(more) {}
  struct Bad {};
  struct Short {};

  void Expect(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return;
    }
    if (at_ == text_.size() && more_) throw Short{};
    throw Bad{};
  }
  void Expect(std::string_view word) {
    const std::string_view here = text_.substr(at_, word.size());
    if (here.size() < word.size() && more_ && word.substr(0, here.size()) == here) throw Short{};
    if (here != word) throw Bad{};
    at_ += word.size();
  }
  template <class T = std::int64_t>
  T Number() {
    Skip(' ');
    T value{};
    const char* last = text_.data() + text_.size();
    const char* end = text_.data() + at_;
    // A number that runs to the end of the part, or a sign there, may go on.
    if (!Decimal(end, last, value)) {
      if (more_ && (end == last || (at_ + 1 == text_.size() && text_[at_] == '-'))) throw Short{};
      throw Bad{};
    }
    if (end == last && more_) throw Short{};
    at_ = static_cast<std::size_t>(end - text_.data());
    return value;
  }
  std::string_view Text() {
    Skip(' ');
    auto size = Number<std::uint64_t>();
    Expect(':');
    if (size > text_.size() - at_) {
      if (more_) throw Short{};
      throw Bad{};
    }
    std::string_view value = text_.substr(at_, static_cast<std::size_t>(size));
    at_ += static_cast<std::size_t>(size);
    return value;
  }
  FileStat Stat() {
    FileStat s;
    s.size = Number<std::uint64_t>();
    s.modified = Number();
    s.changed = Number();
    s.inode = Number<std::uint64_t>();
    return s;
  }
  void EndLine() { Expect('\n'); }
  // A line of blanks, as the writer pads with.
  bool SkipPadding() {
    std::size_t end = at_;
    while (end < text_.size() && text_[end] == ' ') ++end;
    if (end == text_.size() && more_) throw Short{};
    if (end == text_.size() || text_[end] != '\n') return false;
    at_ = end + 1;
    return true;
  }
  bool AtEnd() const { return at_ == text_.size(); }
  std::size_t at() const { return at_; }

 private:
  void Skip(char c) {
    while (at_ < text_.size() && text_[at_] == c) ++at_;
  }
  std::string_view text_;
  std::size_t at_ = 0;
  bool more_;
};

void ReadIgnores(Cursor& in, IgnoresSeen& ignores) {
  in.Expect("ig");
  ignores.present = in.Number() != 0;
  ignores.filesFingerprint = in.Number<std::uint64_t>();
  auto rules = in.Number<std::uint32_t>();
  auto ignored = in.Number<std::uint32_t>();
  ignores.environment = std::string(in.Text());
  in.EndLine();
  for (std::uint32_t i = 0; i < rules; ++i) {
    in.Expect('r');
    RuleFile rule;
    rule.gitignore = in.Number() != 0;
    const bool there = in.Number() != 0;
    const FileStat stat = in.Stat();
    if (there) rule.stat = stat;
    rule.path = std::string(in.Text());
    in.EndLine();
    ignores.rules.push_back(std::move(rule));
  }
  for (std::uint32_t i = 0; i < ignored; ++i) {
    in.Expect('i');
    ignores.ignored.emplace_back(in.Text());
    in.EndLine();
  }
}

stable::HeldStatement ReadStatement(Cursor& in) {
  in.Expect('s');
  stable::HeldStatement s;
  std::int64_t kind = in.Number();
  if (kind != SK_TRACE && kind != SK_LOG) throw Cursor::Bad{};
  s.kind = static_cast<StatementKind>(kind);
  s.keyword = in.Number<std::uint32_t>();
  s.line = in.Number<std::uint32_t>();
  s.argument = in.Number<std::uint32_t>();
  s.delimiter = in.Number<std::uint32_t>();
  s.replaceBegin = in.Number<std::uint32_t>();
  s.replaceEnd = in.Number<std::uint32_t>();
  s.heldId = in.Number<int>();
  s.text = std::string(in.Text());
  in.EndLine();
  // An ID out of its kind's range would be kept as if a scan had found it.
  if ((s.heldId != stable::kNoId && !RangeOf(s.kind).Holds(s.heldId)) || s.replaceBegin > s.replaceEnd)
    throw Cursor::Bad{};
  return s;
}

// A record, whose statements go to `state` only once it is read whole.
KnownFile ReadFile(Cursor& in, State& state) {
  in.Expect('f');
  KnownFile file;
  file.pathHash = PathHash(in.Text());
  file.stat = in.Stat();
  auto count = in.Number<std::uint32_t>();
  in.EndLine();
  if (count == 0) return file;
  std::vector<stable::HeldStatement> statements;
  for (std::uint32_t i = 0; i < count; ++i) statements.push_back(ReadStatement(in));
  file.statementList = static_cast<std::uint32_t>(state.statements.size());
  state.statements.push_back(std::move(statements));
  return file;
}

// The lines before the records.
void ParseHead(Cursor& in, State& state) {
  in.Expect(kMagic);
  if (in.Number() != kStateVersion) throw Cursor::Bad{};
  in.EndLine();
  in.Expect("db");
  state.database.present = in.Number() != 0;
  state.database.stat = in.Stat();
  state.database.filesFingerprint = in.Number<std::uint64_t>();
  auto objects = in.Number<std::uint32_t>();
  in.EndLine();
  for (std::uint32_t i = 0; i < objects; ++i) {
    in.Expect('o');
    std::string_view source = in.Text();
    std::string_view object = in.Text();
    in.EndLine();
    state.otherObjects.emplace_back(source, object);
  }
  ReadIgnores(in, state.ignores);
}

// Records up to the end of `in`, or the last one read whole before a Short; returns where that is.
std::size_t ParseRecords(Cursor& in, State& state) {
  std::size_t whole = in.at();
  try {
    while (!in.AtEnd()) {
      if (!in.SkipPadding()) {
        state.files.push_back(ReadFile(in, state));
        ++state.records;
      }
      whole = in.at();
    }
  } catch (const Cursor::Short&) {
  }
  return whole;
}

}  // namespace

bool State::FindWhere(std::uint64_t pathHash, std::size_t hint, const KnownFile*& found) const {
  found = nullptr;
  if (!newer.empty()) {
    auto it = newer.find(pathHash);
    if (it != newer.end()) found = &it->second;
  }
  if (!found && hint < files.size() && files[hint].pathHash == pathHash) found = &files[hint];
  return found != nullptr;
}

const KnownFile* State::Find(std::uint64_t pathHash, std::size_t hint) const {
  const KnownFile* found = nullptr;
  if (FindWhere(pathHash, hint, found)) return found;
  if (index_.empty()) {
    index_.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) index_.emplace(files[i].pathHash, i);
  }
  auto it = index_.find(pathHash);
  return it == index_.end() ? nullptr : &files[it->second];
}

const std::vector<stable::HeldStatement>& State::StatementsOf(const KnownFile& file) const {
  static const std::vector<stable::HeldStatement> kNone;
  return file.statementList == KnownFile::kNone ? kNone : statements[file.statementList];
}

std::uint64_t PathHash(std::string_view path) { return Mix(Checksum(path), path.size()); }

std::uint64_t FilesFingerprint::OfKey(std::string_view key) { return PathHash(key); }

void FilesFingerprint::Add(std::uint64_t keyHash) { hash_ = Mix(hash_, keyHash); }

StateWriter::StateWriter(const DatabaseSeen& database,
                         const std::vector<std::pair<std::string, std::string>>& otherObjects,
                         const IgnoresSeen& ignores)
    : checksum_(kBasis) {
  out_ = std::string(kMagic) + " " + std::to_string(kStateVersion) + "\n";
  out_ += "db";
  PutNumber(out_, database.present ? 1 : 0);
  PutStat(out_, database.stat);
  PutNumber(out_, database.filesFingerprint);
  PutNumber(out_, otherObjects.size());
  out_ += '\n';
  for (const auto& [source, object] : otherObjects) {
    out_ += "o ";
    PutText(out_, source);
    out_ += ' ';
    PutText(out_, object);
    out_ += '\n';
  }
  PutIgnores(out_, ignores);
}

StateWriter::StateWriter() : checksum_(kBasis) {}

StateWriter::~StateWriter() = default;
StateWriter::StateWriter(StateWriter&& other) noexcept = default;

bool StateWriter::StreamTo(const std::filesystem::path& file) { return stream_.Open(file); }

// Writes what has been put together, as far as a multiple of eight bytes unless `all`, so that
// the checksum can go on from where it is. A failed write is the stream's to report at WriteTo.
void StateWriter::Flush(bool all) {
  const std::size_t n = all ? out_.size() : out_.size() / 8 * 8;
  checksum_ = Checksum(std::string_view(out_).substr(0, n), checksum_);
  stream_.Write(std::string_view(out_).substr(0, n));
  out_.erase(0, n);
}

void StateWriter::File(std::string_view path, const FileStat& stat,
                       const std::vector<stable::HeldStatement>& statements) {
  out_ += "f ";
  PutText(out_, path);
  PutStat(out_, stat);
  PutNumber(out_, statements.size());
  out_ += '\n';
  for (const stable::HeldStatement& s : statements) {
    out_ += 's';
    for (std::int64_t n :
         {std::int64_t{s.kind}, std::int64_t{s.keyword}, std::int64_t{s.line}, std::int64_t{s.argument},
          std::int64_t{s.delimiter}, std::int64_t{s.replaceBegin}, std::int64_t{s.replaceEnd}, std::int64_t{s.heldId}})
      PutNumber(out_, n);
    out_ += ' ';
    PutText(out_, s.text);
    out_ += '\n';
  }
  if (stream_.is_open() && out_.size() >= (1u << 20)) Flush(false);
}

std::string StateWriter::Finish() {
  Pad(out_);
  const std::uint64_t checksum = Checksum(out_);
  return std::move(out_) + EndLine(checksum);
}

bool StateWriter::WriteTo(const std::filesystem::path& file) {
  if (stream_.is_open()) {
    // What went to the stream is a multiple of eight bytes: the padding is reckoned on the rest.
    Pad(out_);
    Flush(true);
    stream_.Write(EndLine(checksum_));
    if (!stream_.Commit()) return false;
  } else if (!WriteFileAtomically(file, Finish())) {
    return false;
  }
  // Added records name the state they belong to: left behind, they are passed over.
  std::error_code ec;
  std::filesystem::remove(AddedFile(file), ec);
  return true;
}

bool StateWriter::AddTo(const std::filesystem::path& file, const State& state) {
  std::string text = AddedHeader(state.checksum);
  text += state.addedRecords;
  text += out_;
  Pad(text);
  const std::uint64_t checksum = Checksum(text);
  return WriteFileAtomically(AddedFile(file), text + EndLine(checksum));
}

std::optional<DatabaseSeen> PeekDatabase(const std::filesystem::path& file) {
  const OwnFileText head = ReadOwnFileStart(file, 256);
  if (head.result != OwnFileText::Result::kRead) return std::nullopt;
  try {
    Cursor cursor(head.text);
    cursor.Expect(kMagic);
    if (cursor.Number() != kStateVersion) return std::nullopt;
    cursor.EndLine();
    cursor.Expect("db");
    DatabaseSeen seen;
    seen.present = cursor.Number() != 0;
    seen.stat = cursor.Stat();
    seen.filesFingerprint = cursor.Number<std::uint64_t>();
    return seen;
  } catch (const Cursor::Bad&) {
    return std::nullopt;
  }
}

std::filesystem::path AddedFile(const std::filesystem::path& file) {
  std::filesystem::path added = file;
  added += ".added";
  return added;
}

namespace {

// Why a text whose last kEndLineSize bytes are `end` and whose checksum before them is `checksum`
// cannot be trusted; null when it can.
const char* EndProblem(std::string_view end, std::uint64_t checksum) {
  if (end.size() < kEndLineSize || end.substr(0, 4) != "end " || end.back() != '\n') return "is truncated";
  return end == EndLine(checksum) ? nullptr : "is damaged";
}

// A file's text whose last line is "end" and the checksum of what comes before it, without that
// line; nullopt, with `problem` set, when it is not that.
std::optional<std::string> ReadChecked(const std::filesystem::path& file, std::string& problem,
                                       std::uint64_t& checksum) {
  OwnFileText read = ReadOwnFile(file, kStateLimit);
  if (read.result != OwnFileText::Result::kRead) {
    problem = read.result == OwnFileText::Result::kMissing ? "cannot be read" : read.problem;
    return std::nullopt;
  }
  std::string& all = read.text;
  const std::size_t body = all.size() < kEndLineSize ? 0 : all.size() - kEndLineSize;
  checksum = Checksum(std::string_view(all).substr(0, body));
  if (const char* why = EndProblem(std::string_view(all).substr(body), checksum)) {
    problem = why;
    return std::nullopt;
  }
  all.resize(body);
  return std::move(all);
}

// The records added to `state`; false when they cannot be trusted. Records added to a state that
// has since been written whole belong to no state and are passed over.
bool ReadAdded(const std::filesystem::path& file, State& state, std::string& problem) {
  std::error_code ec;
  const std::filesystem::path added = AddedFile(file);
  if (std::filesystem::symlink_status(added, ec).type() == std::filesystem::file_type::not_found) return true;
  std::uint64_t checksum = 0;
  std::optional<std::string> text = ReadChecked(added, problem, checksum);
  if (!text) {
    problem = "has added records in " + added.string() + ", which " + problem;
    return false;
  }
  const std::string header = AddedHeader(state.checksum);
  if (text->compare(0, header.size(), header) != 0) return true;
  try {
    Cursor in(std::string_view(*text).substr(header.size()));
    while (!in.AtEnd()) {
      if (in.SkipPadding()) continue;
      KnownFile record = ReadFile(in, state);
      ++state.records;
      state.newer.insert_or_assign(record.pathHash, record);
    }
  } catch (const Cursor::Bad&) {
    problem = "has added records in " + added.string() + " of another version";
    return false;
  }
  state.addedRecords = text->substr(header.size());
  return true;
}

// The state's text, read a chunk at a time: the checksum is taken as the bytes come, and the
// head and each record are parsed once they are whole in the buffer, which grows for one larger
// than it. The last kEndLineSize bytes read are held back, as they may be the end line.
class StateReader {
 public:
  explicit StateReader(std::size_t chunk) : buffer_(std::max<std::size_t>(chunk, 1), '\0') {}

  // False, with `problem` set, when the state cannot be trusted.
  bool Read(const std::filesystem::path& file, State& state, std::string& problem) {
    const OwnFileText opened = reader_.Open(file, kStateLimit);
    if (opened.result != OwnFileText::Result::kRead) {
      problem = opened.result == OwnFileText::Result::kMissing ? "cannot be read" : opened.problem;
      return false;
    }
    bool more = true;
    while (more) {
      if (!Fill(more)) {
        problem = "cannot be read";
        return false;
      }
      TakeChecksum(more);
      Parse(state, more);
    }
    const std::string_view end = std::string_view(buffer_).substr(BodyEnd() - base_, filled_ - (BodyEnd() - base_));
    if (const char* why = EndProblem(end, checksum_)) {
      problem = why;
      return false;
    }
    if (bad_ || !parsed_) {
      problem = "is not a state file of this version";
      return false;
    }
    state.checksum = checksum_;
    return true;
  }

 private:
  // The end of what is surely not the end line, as an offset in the file.
  std::uint64_t BodyEnd() const { return base_ + filled_ < kEndLineSize ? 0 : base_ + filled_ - kEndLineSize; }

  // Reads on; `more` false at the end of the file.
  bool Fill(bool& more) {
    if (filled_ == buffer_.size()) {
      // What is parsed and summed goes; a buffer left more than half full grows.
      const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(begin_, summed_ - base_));
      std::memmove(buffer_.data(), buffer_.data() + keep, filled_ - keep);
      base_ += keep;
      begin_ -= keep;
      filled_ -= keep;
      if (filled_ > buffer_.size() / 2) buffer_.resize(2 * buffer_.size());
    }
    const long long n = reader_.Read(buffer_.data() + filled_, buffer_.size() - filled_);
    if (n < 0) return false;
    filled_ += static_cast<std::size_t>(n);
    more = n > 0;
    return true;
  }

  // Room for as many records as the rest of the buffer suggests the file holds, so that the
  // vector does not grow by doubling.
  void Reserve(State& state) const {
    const std::string_view read = std::string_view(buffer_).substr(begin_, filled_ - begin_);
    std::size_t lines = 0;
    for (std::size_t at = read.find("\nf "); at != std::string_view::npos; at = read.find("\nf ", at + 3)) ++lines;
    const double rest = static_cast<double>(reader_.size() - (base_ + begin_));
    const double guess = read.empty() ? 0 : (lines + 1) * rest / static_cast<double>(read.size()) * 1.0625 + 16;
    // A record takes 16 bytes at least.
    state.files.reserve(static_cast<std::size_t>(std::min(guess, rest / 16 + 1)));
  }

  // The checksum goes on over whole words of the body; at the end, over its last part too.
  void TakeChecksum(bool more) {
    const std::uint64_t to = more ? BodyEnd() / 8 * 8 : BodyEnd();
    if (to <= summed_) return;
    const std::string_view words = std::string_view(buffer_).substr(summed_ - base_, to - summed_);
    checksum_ = Checksum(words, checksum_);
    summed_ = to;
  }

  void Parse(State& state, bool more) {
    const std::size_t body = static_cast<std::size_t>(BodyEnd() - base_);
    // Once a field is wrong only the checksum goes on, to tell a damaged file from another version.
    if (bad_) {
      begin_ = body;
      return;
    }
    Cursor in(std::string_view(buffer_).substr(begin_, body - begin_), more);
    try {
      if (!parsed_) {
        try {
          ParseHead(in, state);
        } catch (const Cursor::Short&) {
          state = State();
          return;
        }
        parsed_ = true;
        begin_ += in.at();
        Reserve(state);
        in = Cursor(std::string_view(buffer_).substr(begin_, body - begin_), more);
      }
      begin_ += ParseRecords(in, state);
      if (!more && begin_ != body) bad_ = true;
    } catch (const Cursor::Bad&) {
      bad_ = true;
    } catch (const std::exception&) {
      bad_ = true;
    }
  }

  OwnFileReader reader_;
  std::string buffer_;
  std::uint64_t base_ = 0;    // the file's offset of the buffer's first byte
  std::size_t begin_ = 0;     // in the buffer: what is not parsed yet
  std::size_t filled_ = 0;    // in the buffer: what is read
  std::uint64_t summed_ = 0;  // the file's offset up to which the checksum is taken
  std::uint64_t checksum_ = kBasis;
  bool parsed_ = false;  // the head is read
  bool bad_ = false;     // a field was not what it should be
};

}  // namespace

std::optional<State> ReadState(const std::filesystem::path& file, std::string& problem, std::size_t chunk) {
  problem.clear();
  std::error_code ec;
  if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found) return std::nullopt;
  try {
    State state;
    if (!StateReader(chunk).Read(file, state, problem)) return std::nullopt;
    if (!ReadAdded(file, state, problem)) return std::nullopt;
    return state;
  } catch (const Cursor::Bad&) {
  } catch (const std::exception&) {
  }
  problem = "is not a state file of this version";
  return std::nullopt;
}

}  // namespace velomark::records
