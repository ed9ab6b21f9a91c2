// File identity for the state file: stat on POSIX, the file system's times elsewhere.
#include "platform/file_stat.h"

#ifndef _WIN32
#include <sys/stat.h>
#else
#include <windows.h>

#include "platform/long_path_win32.h"
#endif

namespace velomark {

#ifndef _WIN32
// Times become one nanosecond count: 5 s and 7 ns give 5000000007. The LL factor keeps the
// arithmetic 64-bit even where the seconds field is narrower.
FileStat ToFileStat(const struct stat& st) {
  return FileStat{static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                  st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec, static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileStat> StatFile(const std::filesystem::path::string_type& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return ToFileStat(st);
}
#else
namespace {

// A FILETIME-like count of 100 ns since 1601 as nanoseconds since 1970, which a 64-bit count holds
// until 2262 (the count itself in nanoseconds would not).
std::int64_t UnixNanoseconds(LARGE_INTEGER ticks) {
  constexpr std::int64_t kTicksTo1970 = 116444736000000000LL;
  return (ticks.QuadPart - kTicksTo1970) * 100;
}

}  // namespace

// The handle's own answers: times to 100 ns (the C runtime's stat gives whole seconds), the change
// time, and the file's index on its volume, so that a same-second, same-size edit and a file put
// in another's place both show.
std::optional<FileStat> StatFile(const std::filesystem::path::string_type& file) {
  HANDLE handle =
      CreateFileW(LongPath(file).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  const bool told = GetFileInformationByHandle(handle, &info) &&
                    GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
  CloseHandle(handle);
  if (!told) return std::nullopt;
  const std::uint64_t index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return FileStat{(std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, UnixNanoseconds(basic.LastWriteTime),
                  UnixNanoseconds(basic.ChangeTime), index ^ (std::uint64_t{info.dwVolumeSerialNumber} << 32)};
}
#endif

std::optional<FileStat> StatFile(const std::filesystem::path& file) { return StatFile(file.native()); }

#ifndef _WIN32
const bool kOpenTellsStat = true;

std::optional<FileStat> StatFromOpen(const FileInfo& info) {
  return FileStat{info.size, info.lastWrite.seconds * 1000000000LL + info.lastWrite.nanoseconds, info.changed,
                  info.inode};
}

FileTime LastWriteOf(const std::string&, const FileStat& stat) {
  // Undoes ToFileStat's sum without another system call: 5000000007 becomes 5 s and 7 ns.
  return {stat.modified / 1000000000, stat.modified % 1000000000};
}
#else
// Windows tells the last write in a FILETIME and no change time.
const bool kOpenTellsStat = false;

std::optional<FileStat> StatFromOpen(const FileInfo&) { return std::nullopt; }

FileTime LastWriteOf(const std::string& file, const FileStat&) {
  FileTime time;
  // The file is asked again by name; the FileStat is not consulted.
  Files().GetLastWriteTime(file.c_str(), &time);
  return time;
}
#endif

}  // namespace velomark
