// What tells a file that has not changed since the last run: size, times and identity.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velomark::cli {

struct FileStat {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds
  std::int64_t changed = 0;   // nanoseconds; 0 where the platform has no change time
  std::uint64_t inode = 0;
  bool operator==(const FileStat&) const = default;
};

std::optional<FileStat> StatFile(const std::filesystem::path& file);

}  // namespace velomark::cli
