// Exchanges files with their backups through a temporary name, recorded before it exists.
#include "records/restore.h"

#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/error_code.h"
#include "platform/file.h"
#include "platform/path.h"

namespace velomark::records {
namespace fs = std::filesystem;

namespace {

struct SwapAnnounce final : TempNameSink {
  Journal& journal;
  const std::string& source;
  SwapAnnounce(Journal& j, const std::string& s) : journal(j), source(s) {}
  void WillCreate(const char* name) override { journal.RecordSwap(source, name); }
};

// The backup to the temporary name, the file to the backup's, the temporary name to the file's;
// a failure on the way puts back what has moved.
bool Swap(const std::string& file, Journal& journal) {
  const std::string backup = file + ".bak";
  char temp[kMaxPath] = {};
  const char* separator = LastSeparator(file.c_str());
  std::size_t dirLength = separator ? static_cast<std::size_t>(separator - file.c_str()) + 1 : 0;
  if (dirLength >= sizeof temp) return false;
  std::memcpy(temp, file.c_str(), dirLength);
  SwapAnnounce announce(journal, file);
  FileHandle made;
  try {
    made = Files().CreateTempFile(temp, "mexp", &announce);
  } catch (ERROR_CODE) {
    return false;
  }
  if (made == kNoFile || !Files().Close(made)) return false;
  if (!Files().MoveReplacing(backup.c_str(), temp)) {
    Files().Delete(temp);
    return false;
  }
  if (!Files().MoveReplacing(file.c_str(), backup.c_str())) {
    Files().MoveReplacing(temp, backup.c_str());
    return false;
  }
  if (!Files().Move(temp, file.c_str())) {
    Files().MoveReplacing(backup.c_str(), file.c_str());
    Files().MoveReplacing(temp, backup.c_str());
    return false;
  }
  // Both texts are new to make: what the restored text compiles into is rebuilt.
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(file, now, ec);
  fs::last_write_time(backup, now, ec);
  return true;
}

}  // namespace

int ExchangeWithBackups(const project::ProjectFiles& files, const std::set<fs::path>& named, Journal& journal) {
  int status = 0;
  for (const auto* list : {&files.headers, &files.sources}) {
    for (const project::ProjectFile& project : *list) {
      if (!project.writable) continue;
      const fs::path path(project.path);
      const std::string file = path.string();
      std::error_code ec;
      if (!fs::exists(file + ".bak", ec)) {
        if (named.count(path)) std::fprintf(stderr, "velomark: %s has no backup %s.bak\n", file.c_str(), file.c_str());
        continue;
      }
      if (Swap(file, journal)) {
        std::printf("Restored %s from %s.bak; the text it had is now %s.bak.\n", file.c_str(), file.c_str(),
                    file.c_str());
      } else {
        std::fprintf(stderr, "velomark: %s could not be exchanged with its backup\n", file.c_str());
        status = 1;
      }
    }
  }
  std::fflush(stdout);
  return status;
}

}  // namespace velomark::records
