// The system calls behind atomic_file.h, one file of them per platform; for atomic_file.cpp only.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/file.h"

namespace velomark::atomic_file_os {

// Makes `name` as a new file open for writing; never replaces or follows what is there, and says
// so in `taken` when that is why it failed.
FileHandle CreateNew(const std::filesystem::path& name, bool& taken);
// Makes `name` or empties the file it names; a link at the name is not followed (on POSIX).
FileHandle CreateOrEmpty(const std::filesystem::path& name);
// All of `bytes`, however many calls that takes.
bool WriteAll(FileHandle file, std::string_view bytes);
bool FlushToDisk(FileHandle file);
bool Close(FileHandle file);
bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Best effort, and nothing where the system keeps a folder's entries without it.
void FlushFolderOf(const std::filesystem::path& file);
void Remove(const std::filesystem::path& name);

}  // namespace velomark::atomic_file_os
