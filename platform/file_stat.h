// What tells a file that has not changed since the last run: size, times and identity.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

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

}  // namespace velomark
