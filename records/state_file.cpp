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

// Reads the fields back; any surprise makes the whole state untrusted.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  struct Bad {};

  void Expect(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) throw Bad{};
    at_ += word.size();
  }
  template <class T = std::int64_t>
  T Number() {
    Skip(' ');
    T value{};
    auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + text_.size(), value);
    if (error != std::errc() || end == text_.data() + at_) throw Bad{};
    at_ = static_cast<std::size_t>(end - text_.data());
    return value;
  }
  std::string_view Text() {
    Skip(' ');
    auto size = Number<std::uint64_t>();
    Expect(":");
    if (size > text_.size() - at_) throw Bad{};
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
  void EndLine() { Expect("\n"); }
  // A line of blanks, as the writer pads with.
  bool SkipPadding() {
    std::size_t end = at_;
    while (end < text_.size() && text_[end] == ' ') ++end;
    if (end == text_.size() || text_[end] != '\n') return false;
    at_ = end + 1;
    return true;
  }
  bool AtEnd() const { return at_ == text_.size(); }

 private:
  void Skip(char c) {
    while (at_ < text_.size() && text_[at_] == c) ++at_;
  }
  std::string_view text_;
  std::size_t at_ = 0;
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
    in.Expect("r");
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
    in.Expect("i");
    ignores.ignored.emplace_back(in.Text());
    in.EndLine();
  }
}

stable::HeldStatement ReadStatement(Cursor& in) {
  in.Expect("s");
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
  const int first = s.kind == SK_TRACE ? 0x40 : 0;
  if ((s.heldId != stable::kNoId && (s.heldId < first || s.heldId > 0x7F)) || s.replaceBegin > s.replaceEnd)
    throw Cursor::Bad{};
  return s;
}

KnownFile ReadFile(Cursor& in, State& state) {
  in.Expect("f");
  KnownFile file;
  file.path = in.Text();
  file.stat = in.Stat();
  auto count = in.Number<std::uint32_t>();
  in.EndLine();
  if (count == 0) return file;
  file.statementList = static_cast<std::uint32_t>(state.statements.size());
  std::vector<stable::HeldStatement>& statements = state.statements.emplace_back();
  for (std::uint32_t i = 0; i < count; ++i) statements.push_back(ReadStatement(in));
  return file;
}

void Parse(std::string_view body, State& state) {
  Cursor in(body);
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
    in.Expect("o");
    std::string_view source = in.Text();
    std::string_view object = in.Text();
    in.EndLine();
    state.otherObjects.emplace_back(source, object);
  }
  ReadIgnores(in, state.ignores);
  // As many records as lines that begin with "f ", or fewer.
  std::size_t lines = 0;
  for (std::size_t at = body.find("\nf "); at != std::string_view::npos; at = body.find("\nf ", at + 3)) ++lines;
  state.files.reserve(lines);
  while (!in.AtEnd()) {
    if (in.SkipPadding()) continue;
    state.files.push_back(ReadFile(in, state));
    ++state.records;
  }
}

}  // namespace

bool State::FindWhere(std::string_view path, std::size_t hint, const KnownFile*& found) const {
  found = nullptr;
  if (!newer.empty()) {
    auto it = newer.find(path);
    if (it != newer.end()) found = &it->second;
  }
  if (!found && hint < files.size() && files[hint].path == path) found = &files[hint];
  return found != nullptr;
}

const KnownFile* State::Find(std::string_view path, std::size_t hint) const {
  const KnownFile* found = nullptr;
  if (FindWhere(path, hint, found)) return found;
  if (index_.empty()) {
    index_.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) index_.emplace(files[i].path, i);
  }
  auto it = index_.find(path);
  return it == index_.end() ? nullptr : &files[it->second];
}

const std::vector<stable::HeldStatement>& State::StatementsOf(const KnownFile& file) const {
  static const std::vector<stable::HeldStatement> kNone;
  return file.statementList == KnownFile::kNone ? kNone : statements[file.statementList];
}

std::uint64_t FilesFingerprint::OfKey(std::string_view key) { return Mix(Checksum(key), key.size()); }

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
    for (std::int64_t n : {std::int64_t{s.kind}, std::int64_t{s.keyword}, std::int64_t{s.line}, std::int64_t{s.argument},
                           std::int64_t{s.delimiter}, std::int64_t{s.replaceBegin}, std::int64_t{s.replaceEnd},
                           std::int64_t{s.heldId}})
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

// A file's text whose last line is "end" and the checksum of what comes before it; nullopt,
// with `problem` set, when it is not that.
std::shared_ptr<std::string> ReadChecked(const std::filesystem::path& file, std::string& problem,
                                         std::uint64_t& checksum) {
  OwnFileText read = ReadOwnFile(file, kStateLimit);
  if (read.result != OwnFileText::Result::kRead) {
    problem = read.result == OwnFileText::Result::kMissing ? "cannot be read" : read.problem;
    return nullptr;
  }
  auto all = std::make_shared<std::string>(std::move(read.text));
  if (all->size() < kEndLineSize || all->compare(all->size() - kEndLineSize, 4, "end ") != 0 || all->back() != '\n') {
    problem = "is truncated";
    return nullptr;
  }
  checksum = Checksum(std::string_view(*all).substr(0, all->size() - kEndLineSize));
  if (all->compare(all->size() - kEndLineSize, kEndLineSize, EndLine(checksum)) != 0) {
    problem = "is damaged";
    return nullptr;
  }
  all->resize(all->size() - kEndLineSize);
  return all;
}

// The records added to `state`; false when they cannot be trusted. Records added to a state that
// has since been written whole belong to no state and are passed over.
bool ReadAdded(const std::filesystem::path& file, State& state, std::string& problem) {
  std::error_code ec;
  const std::filesystem::path added = AddedFile(file);
  if (std::filesystem::symlink_status(added, ec).type() == std::filesystem::file_type::not_found) return true;
  std::uint64_t checksum = 0;
  std::shared_ptr<std::string> text = ReadChecked(added, problem, checksum);
  if (!text) {
    problem = "has added records in " + added.string() + ", which " + problem;
    return false;
  }
  const std::string header = AddedHeader(state.checksum);
  if (text->compare(0, header.size(), header) != 0) return true;
  state.addedRecords = std::string_view(*text).substr(header.size());
  try {
    Cursor in(state.addedRecords);
    while (!in.AtEnd()) {
      if (in.SkipPadding()) continue;
      KnownFile record = ReadFile(in, state);
      ++state.records;
      std::string_view path = record.path;
      state.newer.insert_or_assign(path, std::move(record));
    }
  } catch (const Cursor::Bad&) {
    problem = "has added records in " + added.string() + " of another version";
    return false;
  }
  state.added = std::move(text);
  return true;
}

}  // namespace

std::optional<State> ReadState(const std::filesystem::path& file, std::string& problem) {
  problem.clear();
  std::error_code ec;
  if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found) return std::nullopt;
  // Read straight into one string of the file's size: a state of 100,000 files is some 11 MB.
  std::uint64_t checksum = 0;
  std::shared_ptr<std::string> all = ReadChecked(file, problem, checksum);
  if (!all) return std::nullopt;
  try {
    State state;
    Parse(*all, state);
    state.checksum = checksum;
    state.text = std::move(all);
    if (!ReadAdded(file, state, problem)) return std::nullopt;
    return state;
  } catch (const Cursor::Bad&) {
  } catch (const std::exception&) {
  }
  problem = "is not a state file of this version";
  return std::nullopt;
}

}  // namespace velomark::records
