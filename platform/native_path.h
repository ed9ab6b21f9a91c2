// How the platform spells paths: their own characters, their normal form, and the shortcuts that
// plain text allows on POSIX and the C++ library's rules take on Windows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velomark {

// A path's text in the system's own characters (UTF-16 on Windows), as files are told apart by.
using PathText = std::filesystem::path::string_type;

// A path's text as UTF-8 and back, for files that outlive the run on any platform (on POSIX the
// bytes as they are).
std::string Utf8(const PathText& path);
PathText PathFromUtf8(const std::string& text);

// Absolute and lexically normal. On Windows the drive letter is in upper case, so that "c:\p" and
// "C:\p" are one folder, a share's "\\server\share" stays, which the C++ library would fold
// into a folder of the current drive, and "\\?\C:\p", "\\?\UNC\server\share\p" and "\\.\C:\p"
// are the paths they spell.
std::filesystem::path SystemNormal(const std::filesystem::path& path);

// `path` read from `folder`, as the system reads it: on Windows one spelt with "\\?\" or "\\.\"
// stands alone, where the C++ library would take it for a folder below the folder's drive.
std::filesystem::path JoinedPath(const std::filesystem::path& folder, const std::filesystem::path& path);

// An absolute, normal path as the file system spells it. On Windows each of its parts from the
// offset `known` on (those before it are spelt so already) that exists is spelt as its folder
// lists it, so that "C:\P\SRC\B.C" is "C:\p\src\b.c" and the map, the messages and the files
// keep the file's own name; a part that does not exist, and what follows it, stay as given.
// Elsewhere a path's spelling is the file's.
PathText DiskSpelling(const PathText& normal, std::size_t known = 0);

// Whether two characters of a name are the same to the file system: on Windows, the same but
// for case, as Windows itself compares names (ordinally, by its own case mapping).
bool SameNameCharacter(PathText::value_type a, PathText::value_type b);

// The narrow path that the command hands the engine's file calls: the path's bytes on POSIX,
// UTF-8 on Windows, where the command's file system (CommandFileSystem) takes UTF-8 and every
// name can be spelt. False in `*exact` when the path cannot be spelt so (the engine then cannot
// open it).
std::string EnginePath(const std::filesystem::path& path, bool* exact = nullptr);
// The same for a path's text, without the parse that a path is made with.
std::string EnginePath(const PathText& path, bool* exact = nullptr);
// The same in `buffer` unless it is the path's own bytes (POSIX): no copy then.
std::string_view EnginePathView(const PathText& path, std::string& buffer);

// Whether a path's text is narrow bytes, as on POSIX, so that views into it serve as text.
inline constexpr bool kNarrowPaths = sizeof(PathText::value_type) == 1;

// True when `path` is absolute and has no empty, "." or ".." part, and so is normal by its text
// alone. Never on Windows, where a normal path takes more.
bool IsPlainAbsolute(const PathText& path);

// `folder` joined with `path`, lexically normal, for a folder that is absolute and normal: nullopt
// unless `path` has no empty, "." or ".." part (and always on Windows).
std::optional<PathText> JoinPlain(const PathText& normalFolder, std::string_view path);

// A folder's path and the name of one of its entries as one path.
PathText JoinName(const PathText& folder, std::basic_string_view<PathText::value_type> name);

// A normal path's folder and name, as parent_path() and filename() give them.
std::pair<PathText, PathText> SplitName(const PathText& normal);

// The text of an absolute, normal `file` as a location relative to the absolute, normal
// `folder`, as a view into `file`: the part below the folder, or all of it when it is not below.
// None for a relative file, and always on Windows, whose paths are not narrow text.
std::optional<std::string_view> NarrowTextBelow(const PathText& file, const PathText& folder);

// True where a file's normal path is its only spelling, so that comparing paths tells files apart;
// false on Windows, where names ignore case and only the file system knows which are one.
bool OneSpellingPerFile();

}  // namespace velomark
