// The order of the steps that make a replacement atomic and a log durable, the same everywhere.
#include "platform/atomic_file.h"

#include <string>
#include <utility>

#include "platform/atomic_file_os.h"

namespace velomark {
namespace os = atomic_file_os;

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      file_(std::exchange(other.file_, kNoFile)),
      failed_(other.failed_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Abandon();
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    file_ = std::exchange(other.file_, kNoFile);
    failed_ = other.failed_;
  }
  return *this;
}

std::filesystem::path AtomicFile::TempName(const std::filesystem::path& target) {
  std::filesystem::path name = target;
  name += ".tmp";
  return name;
}

bool AtomicFile::Open(const std::filesystem::path& target) {
  Abandon();
  failed_ = false;
  std::filesystem::path name = TempName(target);
  bool taken = false;
  file_ = os::CreateNew(name, taken);
  if (file_ == kNoFile && taken) {
    // Left by a killed run, or planted: the name goes (a link itself, not what it names) and is
    // made anew. Whatever takes it again in between makes the write fail.
    os::Remove(name);
    file_ = os::CreateNew(name, taken);
  }
  if (file_ == kNoFile) return false;
  target_ = target;
  temp_ = std::move(name);
  return true;
}

bool AtomicFile::Write(std::string_view bytes) {
  if (!is_open() || failed_) return false;
  if (!os::WriteAll(file_, bytes)) failed_ = true;
  return !failed_;
}

bool AtomicFile::Commit() {
  if (!is_open()) return false;
  const bool flushed = !failed_ && os::FlushToDisk(file_);
  const bool closed = os::Close(std::exchange(file_, kNoFile));
  if (!flushed || !closed || !os::MoveReplacing(temp_, target_)) {
    os::Remove(temp_);
    return false;
  }
  // The text is on disk under one name or the other: a crash before the folder is flushed may
  // bring back the old file, whole, so a failure here does not undo the replacement.
  os::FlushFolderOf(target_);
  return true;
}

void AtomicFile::Abandon() {
  if (!is_open()) return;
  os::Close(std::exchange(file_, kNoFile));
  os::Remove(temp_);
}

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text) {
  AtomicFile file;
  return file.Open(target) && file.Write(text) && file.Commit();
}

bool LogFile::Create(const std::filesystem::path& file) {
  Close();
  file_ = os::CreateOrEmpty(file);
  return is_open();
}

bool LogFile::Append(std::string_view bytes) {
  return is_open() && os::WriteAll(file_, bytes) && os::FlushToDisk(file_);
}

void LogFile::Close() {
  if (is_open()) os::Close(std::exchange(file_, kNoFile));
}

}  // namespace velomark
