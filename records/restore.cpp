// Exchanges files with their backups through a temporary name, recorded before it exists.
#include "records/restore.h"

#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/command_error.h"
#include "base/error_code.h"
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

// The backup to the temporary name, the file to the backup's, the temporary name to the file's.
// Each move is judged by what the names hold afterwards; where one did not happen, what has moved
// goes back. What cannot be put back is left as the journal describes it, for the next run to heal.
bool Swap(const std::string& file, Journal& journal) {
  const std::string backup = file + ".bak";
  std::vector<char> name(Files().MaxPath());
  char* temp = name.data();
  const char* separator = LastSeparator(file.c_str());
  std::size_t dirLength = separator ? static_cast<std::size_t>(separator - file.c_str()) + 1 : 0;
  if (dirLength >= name.size()) return false;
  std::memcpy(temp, file.c_str(), dirLength);
  SwapAnnounce announce(journal, file);
  FileHandle made;
  try {
    made = Files().CreateTempFile(temp, "mexp", &announce);
  } catch (ERROR_CODE) {
    return false;
  }
  if (made == kNoFile) return false;
  if (!Files().Close(made) || !Moved(backup, temp)) {
    if (WhatIsAt(backup) == At::kFile) Removed(temp);
    return false;
  }
  if (!Moved(file, backup)) {
    if (WhatIsAt(file) == At::kFile) Moved(temp, backup);
    return false;
  }
  Files().Move(temp, file.c_str());
  if (WhatIsAt(file) != At::kFile) {
    if (Moved(backup, file)) Moved(temp, backup);
    return false;
  }
  // A second name of the restored text that stays is removed when the journal closes.
  if (WhatIsAt(temp) != At::kNothing) Removed(temp);
  // Both texts are new to make: what the restored text compiles into is rebuilt.
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(EngineName(file), now, ec);
  fs::last_write_time(EngineName(backup), now, ec);
  return true;
}

}  // namespace

void RefuseWhatCannotBeLookedAt(const fs::path& file) {
  fs::path backup = file;
  backup += ".bak";
  for (const fs::path& name : {file.parent_path(), file, backup}) {
    std::error_code ec;
    static_cast<void>(fs::symlink_status(name, ec));
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      throw RunFailure(name.string() + " cannot be looked at (" + ec.message() + "); nothing is restored");
  }
}

int ExchangeWithBackups(const project::ProjectFiles& files, const std::set<fs::path>& named,
                        const std::set<fs::path>* only, Journal& journal) {
  std::vector<fs::path> chosen;
  for (const auto* list : {&files.headers, &files.sources}) {
    for (const project::ProjectFile& project : *list) {
      if (!project.writable) continue;
      fs::path path(project.path);
      if (only && !only->count(path)) continue;
      RefuseWhatCannotBeLookedAt(path);
      chosen.push_back(std::move(path));
    }
  }
  int status = 0;
  for (const fs::path& path : chosen) {
    const std::string file = EnginePath(path);
    std::error_code ec;
    if (!fs::exists(EngineName(file + ".bak"), ec)) {
      if (ec) {
        std::fprintf(stderr, "velomark: %s.bak cannot be looked at (%s); %s is left as it is\n", file.c_str(),
                     ec.message().c_str(), file.c_str());
        status = 1;
      } else if (named.count(path)) {
        std::fprintf(stderr, "velomark: %s has no backup %s.bak\n", file.c_str(), file.c_str());
      }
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
  std::fflush(stdout);
  return status;
}

}  // namespace velomark::records
