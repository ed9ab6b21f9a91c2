// The command's own files: written whole through a temporary beside them that is moved into
// place, or appended record by record; either way on disk before the call returns. They are read
// and written only where a regular file stands at the name itself, or nothing: a clone may hold a
// link, a FIFO or a folder at any of their names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace velomark {

// A file replaced whole, so that a reader finds its old text or its new one and never a part.
// The temporary, the target's name and ".tmp", is made exclusively: what a killed run left there,
// or a file or link that someone planted, is removed first and never written through.
class AtomicFile {
 public:
  AtomicFile() = default;
  // Without Commit the temporary is removed and the target left as it was.
  ~AtomicFile() { Abandon(); }
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;

  // Makes the temporary beside `target`; false when it cannot be made, and nothing is left.
  bool Open(const std::filesystem::path& target);
  // May be called any number of times; false once any write has failed, which Commit then reports.
  bool Write(std::string_view bytes);
  // Flushes the temporary to disk and moves it into place, replacing the target, then flushes the
  // folder where the system has that. False when the target could not be given the new text:
  // then the temporary is gone and the target is as it was.
  bool Commit();
  void Abandon();

  bool is_open() const { return file_ != kNoFile; }
  const std::filesystem::path& temp() const { return temp_; }

  // The temporary's name beside `target`. One name, so that a run killed while writing leaves at
  // most one, which the next write removes.
  static std::filesystem::path TempName(const std::filesystem::path& target);

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  FileHandle file_ = kNoFile;
  bool failed_ = false;
};

// `text` as the whole of `target`, by way of an AtomicFile; false when it could not be written.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text);

// A folder's entries (names made, moved or removed) made durable, where the system needs that.
void FlushFolder(const std::filesystem::path& folder);
void FlushFolderOf(const std::filesystem::path& file);

// Whether `file` may be written: nothing stands at its name, or a regular file (not a link to one).
bool MayWriteOwnFile(const std::filesystem::path& file);
// Removes what a killed run left at `target`'s temporary name: a regular file only, never a link
// or a folder that stands there. False when such a file stays.
bool RemoveLeftTemporary(const std::filesystem::path& target);

struct OwnFileText {
  enum class Result { kMissing, kRead, kRefused, kFailed };
  Result result = Result::kMissing;
  std::string text;
  std::string problem;  // for kRefused and kFailed, to follow the file's name in a message
};

// The whole of `file`, when a regular file of at most `limit` bytes stands at its name. A link, a
// FIFO, a device or a folder there is refused, never followed or waited on. A read that fails or
// ends before the size the file had when it was opened is kFailed.
OwnFileText ReadOwnFile(const std::filesystem::path& file, std::uint64_t limit);
// Its first `bytes` (fewer in a shorter file), on the same terms but whatever its size.
OwnFileText ReadOwnFileStart(const std::filesystem::path& file, std::size_t bytes);

// The same file read a piece at a time, for a reader that need not hold it whole.
class OwnFileReader {
 public:
  OwnFileReader() = default;
  ~OwnFileReader() { Close(); }
  OwnFileReader(const OwnFileReader&) = delete;
  OwnFileReader& operator=(const OwnFileReader&) = delete;

  // Opens `file` on ReadOwnFile's terms: kRead when it may be read (the text stays empty). With
  // `start`, a larger file is read as far as `limit` rather than refused.
  OwnFileText Open(const std::filesystem::path& file, std::uint64_t limit, bool start = false);
  // Up to `size` more bytes, as far as the size seen when it was opened (a file that grows
  // meanwhile is read as it was); 0 at the end, -1 on an error.
  long long Read(char* buffer, std::size_t size);
  // The size seen when it was opened (with `start`, at most `limit`).
  std::uint64_t size() const { return size_; }
  void Close();

 private:
  FileHandle file_ = kNoFile;
  std::uint64_t size_ = 0;
  std::uint64_t left_ = 0;
};

// A log that grows by records, each on disk before Append returns. Create makes it new: whatever
// stands at its name already makes it fail, and is neither followed nor replaced.
class LogFile {
 public:
  LogFile() = default;
  ~LogFile() { Close(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool Create(const std::filesystem::path& file);
  bool Append(std::string_view bytes);
  // A record written without waiting for the disk; Flush then waits for all written so far.
  bool Write(std::string_view bytes);
  bool Flush();
  void Close();

  bool is_open() const { return file_ != kNoFile; }

 private:
  FileHandle file_ = kNoFile;
};

}  // namespace velomark
