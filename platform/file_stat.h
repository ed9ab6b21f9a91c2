// What tells a file that has not changed since the last run: size, times and identity.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/file.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace velomark {

struct FileStat {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds
  std::int64_t changed = 0;   // nanoseconds; 0 where the platform has no change time
  std::uint64_t inode = 0;
  bool operator==(const FileStat&) const = default;
};

std::optional<FileStat> StatFile(const std::filesystem::path& file);
// The same for a path's text, without making a path of it.
std::optional<FileStat> StatFile(const std::filesystem::path::string_type& file);

#ifndef _WIN32
FileStat ToFileStat(const struct stat& st);
#endif

// Whether opening a file to read it tells all that StatFile does (fstat on POSIX), so that a file
// need not be stat'ed before it is read.
extern const bool kOpenTellsStat;
// What opening a file told of it, as a FileStat; none where that is less than StatFile tells.
std::optional<FileStat> StatFromOpen(const FileInfo& info);
// The last-write time of `file` (the engine's name) at the file system's full resolution, for a
// file whose FileStat is `stat`.
FileTime LastWriteOf(const std::string& file, const FileStat& stat);

}  // namespace velomark
