// What the command asks of the operating system before it runs: sound standard streams, stop
// signals that only ask the run to end, and arguments in the narrow text that paths are made of.
#pragma once

#include <filesystem>
#include <string>

namespace velomark {

// `onStop` is called with SIGINT or SIGTERM when the user or the system asks the command to stop.
// On Windows the arguments are replaced by the command line's own UTF-16 words in UTF-8, which is
// what std::filesystem takes narrow text for there; elsewhere they stay bytes.
void PrepareProcess(int& argc, char**& argv, void (*onStop)(int));

// Absolute and lexically normal. On Windows the drive letter is in upper case, so that "c:\p" and
// "C:\p" are one folder, and a share's "\\server\share" stays, which the C++ library would fold
// into a folder of the current drive.
std::filesystem::path SystemNormal(const std::filesystem::path& path);

// The narrow path that the engine's file calls take: the path's bytes on POSIX, the system's code
// page on Windows. False in `*exact` when the path cannot be spelt so (the engine then cannot open it).
std::string EnginePath(const std::filesystem::path& path, bool* exact = nullptr);

}  // namespace velomark
