// The system calls behind atomic_file.h, one file of them per platform; for atomic_file.cpp only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/file.h"

namespace velomark::atomic_file_os {

// Makes `name` as a new file open for writing; never replaces or follows what is there, and says
// so in `taken` when that is why it failed.
FileHandle CreateNew(const std::filesystem::path& name, bool& taken);
// As CreateNew, for a log that others may read while it grows.
FileHandle CreateLog(const std::filesystem::path& name);
// All of `bytes`, however many calls that takes.
bool WriteAll(FileHandle file, std::string_view bytes);
bool FlushToDisk(FileHandle file);
bool Close(FileHandle file);
bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Best effort, and nothing where the system keeps a folder's entries without it.
void FlushFolder(const std::filesystem::path& folder);
void Remove(const std::filesystem::path& name);

// What stands at `name` itself, a link not followed.
enum class Entry { kNone, kRegular, kOther, kUnknown };
Entry EntryAt(const std::filesystem::path& name);
// Opens a regular file that stands at `name` itself for reading, without following a link and
// without waiting on a FIFO; `entry` says what stands there when it is not one. `size` is its size.
FileHandle OpenRegular(const std::filesystem::path& name, Entry& entry, std::uint64_t& size);
// Up to `size` bytes; the number read, 0 at the end, or -1 on an error.
long long ReadSome(FileHandle file, char* buffer, std::size_t size);

}  // namespace velomark::atomic_file_os
