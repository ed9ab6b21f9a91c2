// Paths on POSIX: bytes, with '/' as their only separator, so that plain text answers most questions.
#include "platform/native_path.h"

namespace velomark {
namespace {

// No empty, "." or ".." part, a leading '/' aside.
bool IsPlain(std::string_view path) {
  if (path.empty()) return false;
  // A lone "/" fails, since the part after it is empty, and so do "a//b" and "a/", whose last part
  // is empty.
  for (std::size_t start = path[0] == '/' ? 1 : 0;;) {
    std::size_t end = path.find('/', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

std::string Utf8(const PathText& path) { return path; }

PathText PathFromUtf8(const std::string& text) { return text; }

std::filesystem::path SystemNormal(const std::filesystem::path& path) {
  // A relative path is taken from the current folder. Links are not resolved: ".." is folded by
  // text alone.
  return std::filesystem::absolute(path).lexically_normal();
}

std::filesystem::path JoinedPath(const std::filesystem::path& folder, const std::filesystem::path& path) {
  // An absolute `path` replaces `folder` here.
  return folder / path;
}

PathText DiskSpelling(const PathText& normal, std::size_t) { return normal; }

bool SameNameCharacter(char a, char b) { return a == b; }

std::string EnginePath(const std::filesystem::path& path, bool* exact) {
  if (exact) *exact = true;
  return path.native();
}

std::string EnginePath(const PathText& path, bool* exact) {
  if (exact) *exact = true;
  return path;
}

// The view points into `path` and `buffer` stays untouched, so `path` must outlive the result.
std::string_view EnginePathView(const PathText& path, std::string&) { return path; }

bool IsPlainAbsolute(const PathText& path) { return !path.empty() && path[0] == '/' && IsPlain(path); }

std::optional<PathText> JoinPlain(const PathText& normalFolder, std::string_view path) {
  if (!IsPlain(path)) return std::nullopt;
  // IsPlain has refused an empty path, so the first character exists; an absolute path stands
  // alone, as in JoinedPath.
  if (path[0] == '/') return PathText(path);
  PathText joined;
  joined.reserve(normalFolder.size() + 1 + path.size());
  joined += normalFolder;
  // The root already ends in '/': "/" and "a" give "/a", not "//a". back() needs a folder that is
  // not empty.
  if (joined.back() != '/') joined += '/';
  joined += path;
  return joined;
}

PathText JoinName(const PathText& folder, std::basic_string_view<PathText::value_type> name) {
  PathText path;
  path.reserve(folder.size() + 1 + name.size());
  path += folder;
  path += '/';
  path += name;
  return path;
}

std::pair<PathText, PathText> SplitName(const PathText& normal) {
  std::size_t cut = normal.rfind('/');
  if (cut == PathText::npos) return {PathText(), normal};
  // The root keeps its slash: "/a" gives "/" and "a", while "/a/b" gives "/a" and "b".
  return {normal.substr(0, cut == 0 ? 1 : cut), normal.substr(cut + 1)};
}

std::optional<std::string_view> NarrowTextBelow(const PathText& file, const PathText& folder) {
  if (file.empty() || file[0] != '/') return std::nullopt;
  // Both are absolute and normal: below the folder is a matter of its text.
  const std::string& d = folder;
  // The size test keeps the index in range, and the separator test keeps "/pq/x" from counting as
  // below "/p". For "/p/src/a.c" the cut is at 3, which leaves "src/a.c".
  if (file.size() > d.size() && file.compare(0, d.size(), d) == 0 && (file[d.size()] == '/' || d == "/"))
    return std::string_view(file).substr(d == "/" ? 1 : d.size() + 1);
  // The folder's own path also comes back whole.
  return std::string_view(file);
}

bool OneSpellingPerFile() { return true; }

}  // namespace velomark
