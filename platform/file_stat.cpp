// File identity for the state file: stat on POSIX, the file system's times elsewhere.
#include "platform/file_stat.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace velomark {

#ifndef _WIN32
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
std::optional<FileStat> StatFile(const std::filesystem::path::string_type& file) {
  return StatFile(std::filesystem::path(file));
}
#endif

std::optional<FileStat> StatFile(const std::filesystem::path& file) {
#ifndef _WIN32
  return StatFile(file.native());
#else
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  auto time = std::filesystem::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return FileStat{size, static_cast<std::int64_t>(time.time_since_epoch().count()) * 100, 0, 0};
#endif
}

#ifndef _WIN32
const bool kOpenTellsStat = true;

std::optional<FileStat> StatFromOpen(const FileInfo& info) {
  return FileStat{info.size, info.lastWrite.seconds * 1000000000LL + info.lastWrite.nanoseconds, info.changed,
                  info.inode};
}

FileTime LastWriteOf(const std::string&, const FileStat& stat) {
  return {stat.modified / 1000000000, stat.modified % 1000000000};
}
#else
// Windows tells the last write in a FILETIME and no change time.
const bool kOpenTellsStat = false;

std::optional<FileStat> StatFromOpen(const FileInfo&) { return std::nullopt; }

FileTime LastWriteOf(const std::string& file, const FileStat&) {
  FileTime time;
  Files().GetLastWriteTime(file.c_str(), &time);
  return time;
}
#endif

}  // namespace velomark
