// The journal of a run's replacements, .velomark-journal in the project directory: each source
// and the name of its temporary copy, on disk before the copy exists. What a killed run leaves
// is healed by the next one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "numbering/process_file.h"
#include "platform/atomic_file.h"

namespace velomark::records {

struct JournalEntry {
  std::string source;
  std::string temp;
  bool swap = false;  // --restore's exchange of a file and its backup through `temp`
};

class Journal final : public ReplacementJournal {
 public:
  explicit Journal(std::filesystem::path file) : file_(std::move(file)) {}
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  void Record(const char* source, const char* temp) override;
  // Before `source` and its backup are exchanged through `temp`: the backup goes to `temp`, the
  // source to the backup's name, then `temp` to the source's.
  void RecordSwap(const std::string& source, const std::string& temp);
  // At the end of a run: gone, unless a source it names is left only as its backup.
  void Close();

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  LogFile out_;  // each record on disk before the copy it names is made
  void Append(const std::string& line);
  std::vector<std::string> sources_;
};

// The entries a journal left by an earlier run holds; a record cut short by a kill is passed over.
std::vector<JournalEntry> ReadJournal(const std::filesystem::path& file);

// Puts back each named source that is missing beside its backup and removes each named temporary
// copy; an exchange cut short is undone before its second move and finished after it. One line
// each on standard output; then the journal is removed. The number of files healed.
int HealJournal(const std::filesystem::path& file);

}  // namespace velomark::records
