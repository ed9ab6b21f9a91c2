// What the scan of a run's files asks of the last run's records, as of a cache: a file that is as
// they knew it is not read again, its statements come from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file_stat.h"
#include "platform/native_path.h"
#include "stable/held_statement.h"

namespace velomark::stable {

// The last run's record of a file. It names its file by a hash of the path, as the engine spells
// it, rather than holding the path: a cache of a million files would otherwise hold them all. A
// collision cannot make a changed file look unchanged, as a record is only trusted when the file's
// size, times and inode are all the same too.
struct KnownFile {
  std::uint64_t pathHash = 0;
  FileStat stat;
  std::uint32_t statementList = kNone;  // its index among the cache's lists of statements; most files hold none
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
};

// The files are asked for by their paths and their places in the run's order, where a record
// stands when the files come in the order the cache noted them.
class ScanCache {
 public:
  // Whether this scan is recorded afterwards: each file's stat is then taken before it is read.
  virtual bool RecordsStats() const = 0;
  // Whether it holds records of the last run to look in.
  virtual bool HasRecords() const = 0;
  // The record of `file`, the run's file `index`, where finding it needs no index of the records,
  // so that many threads may ask at once; false where Find must look further.
  virtual bool FindNear(const PathText& file, std::size_t index, const KnownFile*& found) const = 0;
  // The same wherever it stands; null where there is none. Not for several threads at once.
  virtual const KnownFile* Find(const PathText& file, std::size_t index) const = 0;
  virtual const std::vector<HeldStatement>& StatementsOf(const KnownFile& record) const = 0;
  // When the records were last written, in FileStat's nanoseconds. A file last written at that time
  // or later may have changed within the same tick of the clock as its record was made, whatever
  // its stat says, and is read again.
  virtual std::int64_t RecordedAt() const = 0;

 protected:
  ~ScanCache() = default;
};

}  // namespace velomark::stable
