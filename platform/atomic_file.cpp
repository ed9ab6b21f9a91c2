// The order of the steps that make a replacement atomic and a log durable, the same everywhere.
#include "platform/atomic_file.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/atomic_file_os.h"

namespace velomark {
namespace os = atomic_file_os;

// The source is left closed, so its destructor neither closes the file nor removes the temporary
// that now belongs to this writer. failed_ goes along, so an earlier failed write still makes
// Commit fail.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      file_(std::exchange(other.file_, kNoFile)),
      failed_(other.failed_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    // Must come before the members are overwritten: it needs the old handle and the old name to
    // clean up this writer's own temporary.
    Abandon();
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    file_ = std::exchange(other.file_, kNoFile);
    failed_ = other.failed_;
  }
  return *this;
}

// += appends to the name itself, so "map.json" becomes "map.json.tmp" in the same folder. Being in
// one folder lets the final move be a plain rename.
std::filesystem::path AtomicFile::TempName(const std::filesystem::path& target) {
  std::filesystem::path name = target;
  name += ".tmp";
  return name;
}

bool AtomicFile::Open(const std::filesystem::path& target) {
  Abandon();
  // A failed write to an earlier target must not count against this one.
  failed_ = false;
  // Checked before anything is created, so a link or folder at the target is refused without
  // leaving a trace.
  if (!MayWriteOwnFile(target)) return false;
  std::filesystem::path name = TempName(target);
  bool taken = false;
  file_ = os::CreateNew(name, taken);
  if (file_ == kNoFile && taken) {
    // Left by a killed run, or planted: the name goes (a link itself, not what it names) and is
    // made anew. Whatever takes it again in between makes the write fail.
    os::Remove(name);
    file_ = os::CreateNew(name, taken);
  }
  if (file_ == kNoFile) {
    // A creation can be carried out and still report a failure: the name is ours, so it goes.
    if (!taken) os::Remove(name);
    return false;
  }
  // The names are recorded only once the temporary exists; Commit and Abandon use them only while
  // file_ is open.
  target_ = target;
  temp_ = std::move(name);
  return true;
}

bool AtomicFile::Write(std::string_view bytes) {
  if (!is_open() || failed_) return false;
  // The failure sticks: bytes may be missing after it, and a later write that succeeded would
  // otherwise let Commit install a text with a gap.
  if (!os::WriteAll(file_, bytes)) failed_ = true;
  return !failed_;
}

bool AtomicFile::Commit() {
  if (!is_open()) return false;
  const bool flushed = !failed_ && os::FlushToDisk(file_);
  // Closed even when a write or the flush failed, and before the move, since some systems will not
  // move an open file. file_ is cleared at once, so the destructor finds nothing left to do.
  const bool closed = os::Close(std::exchange(file_, kNoFile));
  // The move is tried only after a good flush and close. Moving first could leave the target's
  // name on incomplete text after a crash.
  if (!flushed || !closed || !os::MoveReplacing(temp_, target_)) {
    os::Remove(temp_);
    return false;
  }
  // The text is on disk under one name or the other: a crash before the folder is flushed may
  // bring back the old file, whole, so a failure here does not undo the replacement.
  FlushFolderOf(target_);
  return true;
}

void AtomicFile::Abandon() {
  if (!is_open()) return;
  os::Close(std::exchange(file_, kNoFile));
  os::Remove(temp_);
}

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text) {
  AtomicFile file;
  // When a step fails the later ones are skipped, and the destructor removes any temporary still
  // open.
  return file.Open(target) && file.Write(text) && file.Commit();
}

bool LogFile::Create(const std::filesystem::path& file) {
  Close();
  file_ = os::CreateLog(file);
  return is_open();
}

void FlushFolder(const std::filesystem::path& folder) { os::FlushFolder(folder); }

void FlushFolderOf(const std::filesystem::path& file) {
  // A bare name such as "map.json" has an empty parent path, which cannot be opened as a folder,
  // so the current folder is named instead.
  os::FlushFolder(file.has_parent_path() ? file.parent_path() : std::filesystem::path("."));
}

bool MayWriteOwnFile(const std::filesystem::path& file) {
  const os::Entry entry = os::EntryAt(file);
  // kUnknown also refuses: when the system cannot say what stands there, nothing is written.
  return entry == os::Entry::kNone || entry == os::Entry::kRegular;
}

bool RemoveLeftTemporary(const std::filesystem::path& target) {
  const std::filesystem::path temp = AtomicFile::TempName(target);
  if (os::EntryAt(temp) != os::Entry::kRegular) return true;
  // A name swapped for a link meanwhile goes itself: unlink never follows it.
  os::Remove(temp);
  return os::EntryAt(temp) != os::Entry::kRegular;
}

OwnFileText OwnFileReader::Open(const std::filesystem::path& file, std::uint64_t limit, bool start) {
  Close();
  OwnFileText read;
  os::Entry entry = os::Entry::kUnknown;
  std::uint64_t size = 0;
  const FileHandle handle = os::OpenRegular(file, entry, size);
  if (handle == kNoFile) {
    read.result = entry == os::Entry::kNone    ? OwnFileText::Result::kMissing
                  : entry == os::Entry::kOther ? OwnFileText::Result::kRefused
                                               : OwnFileText::Result::kFailed;
    if (entry != os::Entry::kNone)
      read.problem = entry == os::Entry::kOther ? "is not a regular file" : "cannot be opened";
    return read;
  }
  if (!start && size > limit) {
    os::Close(handle);
    read.result = OwnFileText::Result::kRefused;
    read.problem = "is larger than " + std::to_string(limit >> 20) + " MiB";
    return read;
  }
  file_ = handle;
  size_ = left_ = start ? std::min(size, limit) : size;
  read.result = OwnFileText::Result::kRead;
  return read;
}

long long OwnFileReader::Read(char* buffer, std::size_t size) {
  if (file_ == kNoFile) return -1;
  // The minimum is taken in 64 bits and is never more than `size`, so the cast back loses nothing
  // even where size_t has 32 bits.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
  if (want == 0) return 0;
  const long long n = os::ReadSome(file_, buffer, want);
  // Only the bytes really read are counted, so a short read can be continued and an error leaves
  // the count as it was.
  if (n > 0) left_ -= static_cast<std::uint64_t>(n);
  return n;
}

void OwnFileReader::Close() {
  if (file_ != kNoFile) os::Close(std::exchange(file_, kNoFile));
}

namespace {

OwnFileText ReadOwn(const std::filesystem::path& file, std::uint64_t limit, bool start) {
  OwnFileReader reader;
  OwnFileText read = reader.Open(file, limit, start);
  if (read.result != OwnFileText::Result::kRead) return read;
  read.text.resize(static_cast<std::size_t>(reader.size()));
  std::size_t done = 0;
  while (done < read.text.size()) {
    const long long n = reader.Read(read.text.data() + done, read.text.size() - done);
    // A file that ends before its size is not read whole: a part of it could read as another.
    if (n <= 0) return OwnFileText{OwnFileText::Result::kFailed, {}, "cannot be read"};
    done += static_cast<std::size_t>(n);
  }
  return read;
}

}  // namespace

OwnFileText ReadOwnFile(const std::filesystem::path& file, std::uint64_t limit) { return ReadOwn(file, limit, false); }

OwnFileText ReadOwnFileStart(const std::filesystem::path& file, std::size_t bytes) {
  return ReadOwn(file, bytes, true);
}

bool LogFile::Append(std::string_view bytes) { return Write(bytes) && Flush(); }

// Unlike AtomicFile::Write, this remembers no failure: the next call tries to write again.
bool LogFile::Write(std::string_view bytes) { return is_open() && os::WriteAll(file_, bytes); }

bool LogFile::Flush() { return is_open() && os::FlushToDisk(file_); }

void LogFile::Close() {
  if (is_open()) os::Close(std::exchange(file_, kNoFile));
}

}  // namespace velomark
