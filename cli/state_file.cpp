// Reads and writes the state file: length-prefixed fields, and a checksum over all of it, so that
// a truncated or altered file is never trusted in part.
#include "cli/state_file.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace velomark::cli {
namespace {

constexpr char kMagic[] = "velomark-state";
constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;

// Passing an earlier result as `hash` continues it: hashing A and then B from A's result equals
// hashing A and B joined. AppendTo relies on this to extend a checksum without rereading the old
// text.
std::uint64_t Fnv1a(std::string_view text, std::uint64_t hash = kFnvBasis) {
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// The length counts bytes, so "a b.c" becomes 5:a b.c. Nothing is escaped: blanks, colons and line
// breaks inside the text are covered by the length.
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
  // A 64-bit number takes at most 20 characters, sign included, so the conversion cannot run out
  // of room and `error` goes unchecked.
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, n);
  out += ' ';
  out.append(digits, end);
}

// Cursor::Stat reads these four in the same order; the two must change together.
void PutStat(std::string& out, const FileStat& s) {
  PutNumber(out, s.size);
  PutNumber(out, s.modified);
  PutNumber(out, s.changed);
  PutNumber(out, s.inode);
}

// Reads the fields back; any surprise makes the whole state untrusted.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  struct Bad {};

  // `at_` never passes the end of the text, so substr does not throw; near the end it yields a
  // shorter piece, which compares unequal.
  void Expect(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) throw Bad{};
    at_ += word.size();
  }
  // On a mismatch the position stays put, so the caller can try another kind of line.
  bool Next(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  template <class T = std::int64_t>
  T Number() {
    Skip(' ');
    T value{};
    auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + text_.size(), value);
    // Also refuses a number too large for T, and a minus sign when T is unsigned.
    if (error != std::errc() || end == text_.data() + at_) throw Bad{};
    at_ = static_cast<std::size_t>(end - text_.data());
    return value;
  }
  // The result is a view into the text being read, so it must be copied or the text kept alive.
  std::string_view Text() {
    Skip(' ');
    auto size = Number<std::uint64_t>();
    Expect(":");
    // Compared with what is left rather than by adding to `at_`, since a huge length could wrap
    // the sum round.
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
  bool AtEnd() const { return at_ == text_.size(); }

 private:
  void Skip(char c) {
    while (at_ < text_.size() && text_[at_] == c) ++at_;
  }
  std::string_view text_;
  std::size_t at_ = 0;
};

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
  // Equal ends are accepted, as an empty range; a begin past its end would give a negative length.
  if (s.heldId < stable::kNoId || s.heldId > 0x7F || s.replaceBegin > s.replaceEnd) throw Cursor::Bad{};
  return s;
}

KnownFile ReadFile(Cursor& in, State& state) {
  in.Expect("f");
  KnownFile file;
  file.path = in.Text();
  file.stat = in.Stat();
  auto count = in.Number<std::uint32_t>();
  in.EndLine();
  // The record keeps kNone, and no empty list is stored for it.
  if (count == 0) return file;
  // The index is taken before the list is added, so it is the new list's own position.
  file.statements = static_cast<std::uint32_t>(state.statements.size());
  std::vector<stable::HeldStatement>& statements = state.statements.emplace_back();
  for (std::uint32_t i = 0; i < count; ++i) statements.push_back(ReadStatement(in));
  return file;
}

// Reads what StateWriter wrote, in the same order. The records' paths stay views into `body`, so
// its characters must outlive `state`; ReadState hands their owner over afterwards.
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
  // As many records as lines that begin with "f ", or fewer.
  std::size_t lines = 0;
  for (std::size_t at = body.find("\nf "); at != std::string_view::npos; at = body.find("\nf ", at + 3)) ++lines;
  state.files.reserve(lines);
  bool added = false;
  while (!in.AtEnd()) {
    // Records after an "a" line were added by later runs: a newer record of a file wins.
    if (in.Next("a\n")) {
      // Each append begins with its own "a" line, so several may occur; the first one switches all
      // later records to `newer`.
      added = true;
      continue;
    }
    KnownFile file = ReadFile(in, state);
    ++state.records;
    if (!added) {
      state.files.push_back(std::move(file));
    } else {
      // The key is taken before the record is moved from. When the path is already there the later
      // record replaces the earlier one.
      std::string_view path = file.path;
      state.newer.insert_or_assign(path, std::move(file));
    }
  }
}

}  // namespace

const KnownFile* State::Find(std::string_view path, std::size_t hint) const {
  if (!newer.empty()) {
    auto it = newer.find(path);
    if (it != newer.end()) return &it->second;
  }
  // The hint is only a guess: out of range or at another path, it falls through to the index.
  if (hint < files.size() && files[hint].path == path) return &files[hint];
  // Built once from `files` and not refreshed, so `files` must not change after the first miss.
  if (index_.empty()) {
    index_.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) index_.emplace(files[i].path, i);
  }
  auto it = index_.find(path);
  return it == index_.end() ? nullptr : &files[it->second];
}

// Eight bytes at a time: the keys of 100,000 files are some 5 MB.
const std::vector<stable::HeldStatement>& State::StatementsOf(const KnownFile& file) const {
  static const std::vector<stable::HeldStatement> kNone;
  // The number is a position in this state's own lists, so `file` must be a record of this state.
  return file.statements == KnownFile::kNone ? kNone : statements[file.statements];
}

void FilesFingerprint::Add(std::string_view key) {
  auto mix = [this](std::uint64_t word) {
    hash_ = (hash_ ^ word) * 0x9E3779B97F4A7C15ull;
    hash_ ^= hash_ >> 29;
  };
  std::size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, key.data() + i, 8);
    mix(word);
  }
  // The zero to seven bytes left over are padded with zeros, and the length goes into the top byte
  // to tell padding from real zero bytes. A key of 11 bytes mixes one word of 8, then its last 3
  // bytes with 11 on top.
  std::uint64_t last = 0;
  std::memcpy(&last, key.data() + i, key.size() - i);
  mix(last ^ (std::uint64_t{key.size()} << 56));
}

// Parse expects this header field by field; a change to either needs the other changed, and
// kStateVersion raised so that older files are refused.
StateWriter::StateWriter(const DatabaseSeen& database,
                         const std::vector<std::pair<std::string, std::string>>& otherObjects) {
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
}

// The leading "a" line makes Parse treat what follows as newer records. Such text has no header,
// so it is meant for AppendTo, not for Finish.
StateWriter::StateWriter() : out_("a\n") {}

void StateWriter::File(std::string_view path, const FileStat& stat,
                       const std::vector<stable::HeldStatement>& statements) {
  out_ += "f ";
  PutText(out_, path);
  PutStat(out_, stat);
  PutNumber(out_, statements.size());
  out_ += '\n';
  for (const stable::HeldStatement& s : statements) {
    out_ += 's';
    // One signed 64-bit type holds every field's range, and the order is the one ReadStatement
    // reads.
    for (std::int64_t n : {std::int64_t{s.kind}, std::int64_t{s.keyword}, std::int64_t{s.line}, std::int64_t{s.argument},
                           std::int64_t{s.delimiter}, std::int64_t{s.replaceBegin}, std::int64_t{s.replaceEnd},
                           std::int64_t{s.heldId}})
      PutNumber(out_, n);
    out_ += ' ';
    PutText(out_, s.text);
    out_ += '\n';
  }
}

std::string StateWriter::Finish() {
  char end[40];
  std::snprintf(end, sizeof end, "end %016" PRIx64 "\n", Fnv1a(out_));
  // Moves the text out, so the writer is spent after this call.
  return std::move(out_) + end;
}

// Works on a copy beside the file: check its last line, cut that off, add the records and a new
// last line, then rename. Until the rename `file` is untouched.
bool StateWriter::AppendTo(const std::filesystem::path& file, const State& state) {
  namespace fs = std::filesystem;
  char oldEnd[40], newEnd[40];
  std::snprintf(oldEnd, sizeof oldEnd, "end %016" PRIx64 "\n", state.checksum);
  std::snprintf(newEnd, sizeof newEnd, "end %016" PRIx64 "\n", Fnv1a(out_, state.checksum));
  constexpr std::size_t kEndLine = 4 + 16 + 1;
  std::error_code ec;
  fs::path temp = file;
  temp += ".tmp";
  // The kernel copies the old text; only the new records pass through here.
  if (!fs::copy_file(file, temp, fs::copy_options::overwrite_existing, ec)) return false;
  const std::uintmax_t size = fs::file_size(temp, ec);
  // The size check also keeps the subtractions below from wrapping round.
  bool ok = !ec && size >= kEndLine;
  if (ok) {
    // Only the very file that was read is continued.
    std::ifstream check(temp, std::ios::binary);
    check.seekg(static_cast<std::streamoff>(size - kEndLine));
    char end[kEndLine];
    // The old checksum stands for the whole text: if another run has rewritten the file, its last
    // line differs and the append is refused.
    ok = check.read(end, kEndLine) && std::memcmp(end, oldEnd, kEndLine) == 0;
  }
  // With the end line gone the new records directly follow the old text, which is what the
  // continued checksum covers. A file of 1000 bytes is cut to 979.
  if (ok) fs::resize_file(temp, size - kEndLine, ec);
  if (ok && !ec) {
    std::ofstream out(temp, std::ios::binary | std::ios::app);
    out << out_ << newEnd;
    // Flushed before the test, as a failed write might otherwise show only when the stream closes.
    out.flush();
    ok = static_cast<bool>(out);
  }
  if (ok && !ec) fs::rename(temp, file, ec);
  if (!ok || ec) {
    // This overwrites `ec`, but the outcome is already decided.
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

std::optional<State> ReadState(const std::filesystem::path& file, std::string& problem) {
  problem.clear();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  // Read straight into one string of the file's size: a state of 100,000 files is some 11 MB.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  auto all = std::make_shared<std::string>();
  if (in) {
    all->resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(all->data(), static_cast<std::streamsize>(all->size()));
  }
  // Catches both a file that did not open and a read that came up short.
  if (!in) {
    problem = "cannot be read";
    return std::nullopt;
  }
  // The last line is "end" and the checksum of everything before it.
  constexpr std::size_t kEndLine = 4 + 16 + 1;
  if (all->size() < kEndLine || all->compare(all->size() - kEndLine, 4, "end ") != 0 || all->back() != '\n') {
    problem = "is truncated";
    return std::nullopt;
  }
  std::string_view body(all->data(), all->size() - kEndLine);
  const std::uint64_t checksum = Fnv1a(body);
  char expected[20];
  std::snprintf(expected, sizeof expected, "%016" PRIx64, checksum);
  if (all->compare(all->size() - kEndLine + 4, 16, expected) != 0) {
    problem = "is damaged";
    return std::nullopt;
  }
  try {
    State state;
    Parse(body, state);
    state.checksum = checksum;
    // Moving the pointer leaves the string where it is, so the paths that Parse took from `body`
    // stay valid.
    state.text = std::move(all);
    return state;
  } catch (const Cursor::Bad&) {
  } catch (const std::exception&) {
  }
  // The checksum matched by now, so the content itself did not parse. The half-filled state was
  // local to the try block and is gone.
  problem = "is not a state file of this version";
  return std::nullopt;
}

}  // namespace velomark::cli
