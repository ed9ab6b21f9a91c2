// Fuzzes the journal's reader on arbitrary files (healing is never run: it would act on the paths
// read). A journal is read or refused with one line; one that is read, cut anywhere, reads as a
// beginning of what the whole one reads, since a record cut short is passed over.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_error.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_file.h"
#include "records/journal.h"

namespace {

bool SameEntry(const velomark::records::JournalEntry& a, const velomark::records::JournalEntry& b) {
  return a.source == b.source && a.temp == b.temp && a.swap == b.swap && a.read == b.read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velomark;
  static const fuzz::ScratchFolder folder;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<records::JournalEntry> whole;
  try {
    whole = records::ReadJournal(folder.Write("journal", text));
  } catch (const RunFailure& e) {
    FUZZ_CHECK(std::string(e.what()).find('\n') == std::string::npos);
    return 0;
  }
  for (const records::JournalEntry& e : whole) FUZZ_CHECK(e.source.size() + e.temp.size() < size);
  const std::size_t cut = size == 0 ? 0 : (data[0] * 257u + data[size - 1]) % (size + 1);
  const std::vector<records::JournalEntry> part = records::ReadJournal(folder.Write("journal", text.substr(0, cut)));
  FUZZ_CHECK(part.size() <= whole.size());
  for (std::size_t i = 0; i < part.size(); ++i) FUZZ_CHECK(SameEntry(part[i], whole[i]));
  return 0;
}
