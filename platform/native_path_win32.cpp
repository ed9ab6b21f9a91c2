// Paths on Windows: UTF-16, either separator, drive letters and shares, left to the C++ library's
// rules except where they fold a share into the current drive.
#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "platform/long_path_win32.h"
#include "platform/native_path.h"
#include "platform/utf8.h"

namespace velomark {

// A name may hold a surrogate without its pair, which UTF-8 cannot spell: it gets the three bytes
// that UTF-8 gives any other code point, and comes back from them, so that every name survives.
std::string Utf8(const PathText& path) {
  std::string text;
  for (std::size_t i = 0; i < path.size(); ++i) {
    unsigned code = path[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < path.size() && path[i + 1] >= 0xDC00 && path[i + 1] < 0xE000)
      code = 0x10000 + ((code - 0xD800) << 10) + (path[++i] - 0xDC00u);
    AppendUtf8(text, code);
  }
  return text;
}

PathText PathFromUtf8(const std::string& text) {
  PathText path;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]) & 0x3Fu; };
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t n = Utf8Length(std::string_view(text).substr(i));
    // ED A0..BF 80..BF: a surrogate, as Utf8 spells one without its pair.
    if (n == 0 && lead == 0xED && i + 2 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0xA0 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80)
      n = 3;
    // A byte that is neither: no name holds it.
    unsigned code = n == 0   ? 0xFFFD
                    : n == 1 ? lead
                    : n == 2 ? (lead & 0x1Fu) << 6 | byte(1)
                    : n == 3 ? (lead & 0x0Fu) << 12 | byte(1) << 6 | byte(2)
                             : (lead & 0x07u) << 18 | byte(1) << 12 | byte(2) << 6 | byte(3);
    i += n == 0 ? 1 : n;
    if (code >= 0x10000) {
      path += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
      code = 0xDC00 + ((code - 0x10000) & 0x3FF);
    }
    path += static_cast<wchar_t>(code);
  }
  return path;
}

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDrive(const std::wstring& text, std::size_t at) {
  return text.size() > at + 1 && text[at + 1] == L':' && std::iswalpha(text[at]);
}

// "\\?\C:\p" and "\\.\C:\p" as "C:\p", "\\?\UNC\server\share\p" as "\\server\share\p"; any
// other device path as it is.
std::wstring WithoutDevicePrefix(const std::wstring& text) {
  if (text.size() < 4 || !IsSeparator(text[0]) || !IsSeparator(text[1]) || (text[2] != L'?' && text[2] != L'.') ||
      !IsSeparator(text[3]))
    return text;
  if (IsDrive(text, 4)) return text.substr(4);
  if (text[2] == L'?' && text.size() > 8 &&
      ::CompareStringOrdinal(text.c_str() + 4, 3, L"UNC", 3, TRUE) == CSTR_EQUAL && IsSeparator(text[7]))
    return L"\\\\" + text.substr(8);
  return text;
}

// Where the first part after the root begins: after "C:\" or "\\server\share\"; npos for neither.
std::size_t FirstPartAt(const std::wstring& normal) {
  if (normal.size() > 2 && normal[1] == L':' && normal[2] == L'\\') return 3;
  if (normal.size() > 2 && normal[0] == L'\\' && normal[1] == L'\\') {
    const std::size_t share = normal.find(L'\\', 2);
    if (share == std::wstring::npos) return std::wstring::npos;
    const std::size_t end = normal.find(L'\\', share + 1);
    return end == std::wstring::npos ? std::wstring::npos : end + 1;
  }
  return std::wstring::npos;
}

}  // namespace

std::filesystem::path SystemNormal(const std::filesystem::path& given) {
  const std::wstring text = WithoutDevicePrefix(given.native());
  const std::filesystem::path path(text);
  if (text.size() > 2 && IsSeparator(text[0]) && IsSeparator(text[1]) && !IsSeparator(text[2]) && text[2] != L'?' &&
      text[2] != L'.')
    return L"\\" + path.lexically_normal().native();
  std::wstring normal = std::filesystem::absolute(path).lexically_normal().native();
  if (normal.size() > 1 && normal[1] == L':') normal[0] = static_cast<wchar_t>(std::towupper(normal[0]));
  return normal;
}

std::filesystem::path JoinedPath(const std::filesystem::path& folder, const std::filesystem::path& path) {
  const std::wstring text = WithoutDevicePrefix(path.native());
  return text.size() == path.native().size() ? folder / path : std::filesystem::path(text);
}

namespace {

// Whether a name of the path ends in a dot or a blank ("gen."), which the system's reading of a
// path drops, so that only the "\\?\" form reaches the name on disk.
bool HasNameTheSystemWouldTrim(const std::wstring& path) {
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = begin;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::wstring_view name(path.data() + begin, end - begin);
    if (!name.empty() && name != L"." && name != L".." && (name.back() == L'.' || name.back() == L' ')) return true;
    begin = end + 1;
  }
  return false;
}

// The absolute form of `path` by its text alone: the system's own (GetFullPathName) trims names.
std::wstring LexicalAbsolute(const std::wstring& path) {
  const std::filesystem::path given(path);
  std::wstring normal = (given.is_absolute() ? given : std::filesystem::current_path() / given).lexically_normal();
  if (normal.size() > 1 && normal[1] == L':') normal[0] = static_cast<wchar_t>(std::towupper(normal[0]));
  return normal;
}

}  // namespace

std::wstring LongPath(const std::wstring& path) {
  const bool prefixed = WithoutDevicePrefix(path).size() != path.size();
  if (!prefixed && HasNameTheSystemWouldTrim(path)) {
    const std::wstring normal = LexicalAbsolute(path);
    if (IsDrive(normal, 0)) return L"\\\\?\\" + normal;
    if (normal.size() > 2 && normal[0] == L'\\' && normal[1] == L'\\') return L"\\\\?\\UNC\\" + normal.substr(2);
  }
  // Short paths stay as they are, and so does the system's own reading of them; one given with a
  // prefix is read as the path it spells, "/" and ".." included.
  if (path.size() < MAX_PATH - 12 && !prefixed) return path;
  const std::wstring normal = SystemNormal(path).native();
  if (normal.size() < MAX_PATH - 12) return normal;
  if (IsDrive(normal, 0)) return L"\\\\?\\" + normal;
  if (normal.size() > 2 && normal[0] == L'\\' && normal[1] == L'\\') return L"\\\\?\\UNC\\" + normal.substr(2);
  return path;
}

PathText DiskSpelling(const PathText& normal, std::size_t known) {
  std::wstring spelt = normal;
  std::size_t at = FirstPartAt(spelt);
  if (at == std::wstring::npos) return spelt;
  // A share's server and name ignore case and are listed by no folder: one spelling for either.
  if (spelt[0] == L'\\' && known < at)
    ::LCMapStringW(LOCALE_INVARIANT, LCMAP_LOWERCASE, spelt.data() + 2, static_cast<int>(at - 3), spelt.data() + 2,
                   static_cast<int>(at - 3));
  at = std::max(at, known);
  while (at < spelt.size()) {
    std::size_t end = spelt.find(L'\\', at);
    if (end == std::wstring::npos) end = spelt.size();
    // A wildcard would be matched, not named; no name holds one.
    if (spelt.find_first_of(L"*?", at) < end || end == at) break;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(LongPath(spelt.substr(0, end)).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) break;
    ::FindClose(search);
    // The listed name: its case, and the long name where a short one ("PROGRA~1") was given.
    const std::wstring name = found.cFileName;
    spelt.replace(at, end - at, name);
    at += name.size() + 1;
  }
  return spelt;
}

bool SameNameCharacter(wchar_t a, wchar_t b) {
  if (a == b) return true;
  if (a < 0x80 && b < 0x80) return (a | 0x20) == (b | 0x20) && (a | 0x20) >= L'a' && (a | 0x20) <= L'z';
  return ::CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
}

// UTF-8, which the command's file system takes and which spells every name.
std::string EnginePath(const PathText& wide, bool* exact) {
  if (exact) *exact = true;
  return Utf8(wide);
}

std::string EnginePath(const std::filesystem::path& path, bool* exact) { return EnginePath(path.native(), exact); }

std::string_view EnginePathView(const PathText& path, std::string& buffer) {
  buffer = EnginePath(path);
  return buffer;
}

bool IsPlainAbsolute(const PathText&) { return false; }

std::optional<PathText> JoinPlain(const PathText&, std::string_view) { return std::nullopt; }

PathText JoinName(const PathText& folder, std::basic_string_view<PathText::value_type> name) {
  return (std::filesystem::path(folder) / name).native();
}

std::pair<PathText, PathText> SplitName(const PathText& normal) {
  std::filesystem::path path(normal);
  return {path.parent_path().native(), path.filename().native()};
}

std::optional<std::string_view> NarrowTextBelow(const PathText&, const PathText&) { return std::nullopt; }

bool OneSpellingPerFile() { return false; }

}  // namespace velomark
