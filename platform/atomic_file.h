// The command's own files: written whole through a temporary beside them that is moved into
// place, or appended record by record; either way on disk before the call returns.
#pragma once

#include <filesystem>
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

// A log that grows by records, each on disk before Append returns. Create starts it empty; a link
// planted at its name is not followed (on POSIX).
class LogFile {
 public:
  LogFile() = default;
  ~LogFile() { Close(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool Create(const std::filesystem::path& file);
  bool Append(std::string_view bytes);
  void Close();

  bool is_open() const { return file_ != kNoFile; }

 private:
  FileHandle file_ = kNoFile;
};

}  // namespace velomark
