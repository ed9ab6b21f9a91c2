// Records a run's replacements before they happen, and heals what a killed run left.
#include "records/journal.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/error_code.h"

namespace velomark::records {
namespace fs = std::filesystem;

namespace {

constexpr char kHeader[] = "velomark-journal 1\n";

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::string Field(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

bool ReadField(std::istream& in, std::string& value) {
  std::size_t size = 0;
  char colon = 0;
  if (!(in >> size) || !in.get(colon) || colon != ':') return false;
  value.assign(size, '\0');
  return static_cast<bool>(in.read(value.data(), static_cast<std::streamsize>(size)));
}

}  // namespace

Journal::~Journal() = default;

// Made afresh by the first record of a run, never through a link planted at its name.
void Journal::Append(const std::string& line) {
  const bool first = !out_.is_open();
  if (first && !out_.Create(file_)) throw ERR_BACKUP;
  if (!out_.Append(first ? kHeader + line : line)) throw ERR_BACKUP;
}

void Journal::Record(const char* source, const char* temp) {
  Append(Field(source) + " " + Field(temp) + "\n");
  sources_.emplace_back(source);
}

void Journal::RecordSwap(const std::string& source, const std::string& temp) {
  Append("S " + Field(source) + " " + Field(temp) + "\n");
  sources_.push_back(source);
}

void Journal::Close() {
  if (!out_.is_open()) return;
  out_.Close();
  for (const std::string& source : sources_)
    if (!Exists(source) && Exists(source + ".bak")) return;
  std::error_code ec;
  fs::remove(file_, ec);
}

std::vector<JournalEntry> ReadJournal(const fs::path& file) {
  std::vector<JournalEntry> entries;
  std::ifstream in(file, std::ios::binary);
  std::string header;
  if (!std::getline(in, header) || header + "\n" != kHeader) return entries;
  for (;;) {
    JournalEntry entry;
    char blank = 0, end = 0;
    if (in.peek() == 'S') {
      entry.swap = true;
      if (!in.get(blank) || !in.get(blank) || blank != ' ') break;
    }
    if (!ReadField(in, entry.source) || !in.get(blank) || blank != ' ' || !ReadField(in, entry.temp) ||
        !in.get(end) || end != '\n')
      break;
    entries.push_back(std::move(entry));
  }
  return entries;
}

namespace {

// The backup had gone to the temporary name: back to its own name while the source is still in
// place, on to the source's once the source has gone to the backup's.
int HealSwap(const JournalEntry& e, const std::string& backup) {
  if (!Exists(e.temp)) return 0;
  const std::string& to = !Exists(backup) ? backup : !Exists(e.source) ? e.source : std::string();
  if (to.empty()) return 0;
  std::error_code ec;
  fs::rename(e.temp, to, ec);
  if (ec) return 0;
  std::printf("Moved %s back to %s after an interrupted restore.\n", e.temp.c_str(), to.c_str());
  return 1;
}

}  // namespace

int HealJournal(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return 0;
  int healed = 0;
  for (const JournalEntry& e : ReadJournal(file)) {
    const std::string backup = e.source + ".bak";
    if (e.swap) {
      healed += HealSwap(e, backup);
      continue;
    }
    if (!Exists(e.source) && Exists(backup)) {
      fs::rename(backup, e.source, ec);
      if (!ec) {
        std::printf("Put back %s from %s after an interrupted run.\n", e.source.c_str(), backup.c_str());
        ++healed;
      }
    }
    if (Exists(e.temp) && fs::remove(e.temp, ec)) {
      std::printf("Removed %s, left by an interrupted run.\n", e.temp.c_str());
      ++healed;
    }
  }
  std::fflush(stdout);
  fs::remove(file, ec);
  return healed;
}

}  // namespace velomark::records
