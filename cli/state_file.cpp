// Reads and writes the state file: length-prefixed fields, and a checksum over all of it, so that
// a truncated or altered file is never trusted in part.
#include "cli/state_file.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace velomark::cli {
namespace {

constexpr char kMagic[] = "velomark-state";

std::uint64_t Fnv1a(std::string_view text, std::uint64_t hash = 14695981039346656037ull) {
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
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

// Reads the fields back; any surprise makes the whole state untrusted.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  struct Bad {};

  void Expect(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) throw Bad{};
    at_ += word.size();
  }
  std::int64_t Number() {
    Skip(' ');
    std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    if (at_ == start || at_ - start > 20) throw Bad{};
    return std::stoll(std::string(text_.substr(start, at_ - start)));
  }
  std::string Text() {
    Skip(' ');
    std::int64_t size = Number();
    Expect(":");
    if (size < 0 || static_cast<std::uint64_t>(size) > text_.size() - at_) throw Bad{};
    std::string value(text_.substr(at_, static_cast<std::size_t>(size)));
    at_ += static_cast<std::size_t>(size);
    return value;
  }
  FileStat Stat() {
    FileStat s;
    s.size = static_cast<std::uint64_t>(Number());
    s.modified = Number();
    s.changed = Number();
    s.inode = static_cast<std::uint64_t>(Number());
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
  s.keyword = static_cast<std::uint32_t>(in.Number());
  s.line = static_cast<std::uint32_t>(in.Number());
  s.argument = static_cast<std::uint32_t>(in.Number());
  s.delimiter = static_cast<std::uint32_t>(in.Number());
  s.replaceBegin = static_cast<std::uint32_t>(in.Number());
  s.replaceEnd = static_cast<std::uint32_t>(in.Number());
  s.heldId = static_cast<int>(in.Number());
  s.text = in.Text();
  in.EndLine();
  if (s.heldId < stable::kNoId || s.heldId > 0x7F || s.replaceBegin > s.replaceEnd) throw Cursor::Bad{};
  return s;
}

State Parse(std::string_view body) {
  Cursor in(body);
  State state;
  in.Expect(kMagic);
  if (in.Number() != kStateVersion) throw Cursor::Bad{};
  in.EndLine();
  in.Expect("db");
  state.databaseStat = in.Stat();
  std::int64_t objects = in.Number();
  in.EndLine();
  for (std::int64_t i = 0; i < objects; ++i) {
    in.Expect("o");
    std::string source = in.Text();
    std::string object = in.Text();
    in.EndLine();
    state.objects.emplace_back(std::move(source), std::move(object));
  }
  while (!in.AtEnd()) {
    in.Expect("f");
    std::string path = in.Text();
    KnownFile file;
    file.stat = in.Stat();
    std::int64_t count = in.Number();
    in.EndLine();
    for (std::int64_t i = 0; i < count; ++i) file.statements.push_back(ReadStatement(in));
    // A record added later for the same file is the newer one.
    state.files.insert_or_assign(std::move(path), std::move(file));
    ++state.records;
  }
  return state;
}

}  // namespace

StateWriter::StateWriter(const FileStat& databaseStat, const std::vector<std::pair<std::string, std::string>>& objects) {
  out_ = std::string(kMagic) + " " + std::to_string(kStateVersion) + "\n";
  out_ += "db";
  PutStat(out_, databaseStat);
  PutNumber(out_, objects.size());
  out_ += '\n';
  for (const auto& [source, object] : objects) {
    out_ += "o ";
    PutText(out_, source);
    out_ += ' ';
    PutText(out_, object);
    out_ += '\n';
  }
}

void StateWriter::File(const std::string& path, const FileStat& stat,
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
}

std::string StateWriter::Finish() {
  char end[40];
  std::snprintf(end, sizeof end, "end %016" PRIx64 "\n", Fnv1a(out_));
  return std::move(out_) + end;
}

StateWriter::StateWriter() = default;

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
  bool ok = !ec && size >= kEndLine;
  if (ok) {
    // Only the very file that was read is continued.
    std::ifstream check(temp, std::ios::binary);
    check.seekg(static_cast<std::streamoff>(size - kEndLine));
    char end[kEndLine];
    ok = check.read(end, kEndLine) && std::memcmp(end, oldEnd, kEndLine) == 0;
  }
  if (ok) fs::resize_file(temp, size - kEndLine, ec);
  if (ok && !ec) {
    std::ofstream out(temp, std::ios::binary | std::ios::app);
    out << out_ << newEnd;
    out.flush();
    ok = static_cast<bool>(out);
  }
  if (ok && !ec) fs::rename(temp, file, ec);
  if (!ok || ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

std::optional<State> ReadState(const std::filesystem::path& file, std::string& problem) {
  problem.clear();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  // Read straight into one string of the file's size: a state of 100,000 files is some 17 MB.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  std::string all;
  if (in) {
    all.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(all.data(), static_cast<std::streamsize>(all.size()));
  }
  if (!in) {
    problem = "cannot be read";
    return std::nullopt;
  }
  // The last line is "end" and the checksum of everything before it.
  constexpr std::size_t kEndLine = 4 + 16 + 1;
  if (all.size() < kEndLine || all.compare(all.size() - kEndLine, 4, "end ") != 0 || all.back() != '\n') {
    problem = "is truncated";
    return std::nullopt;
  }
  std::string_view body(all.data(), all.size() - kEndLine);
  char expected[20];
  std::snprintf(expected, sizeof expected, "%016" PRIx64, Fnv1a(body));
  if (all.compare(all.size() - kEndLine + 4, 16, expected) != 0) {
    problem = "is damaged";
    return std::nullopt;
  }
  try {
    State state = Parse(body);
    state.checksum = Fnv1a(body);
    return state;
  } catch (const Cursor::Bad&) {
  } catch (const std::exception&) {
  }
  problem = "is not a state file of this version";
  return std::nullopt;
}

}  // namespace velomark::cli
