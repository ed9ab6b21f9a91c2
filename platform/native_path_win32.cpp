// Paths on Windows: UTF-16, either separator, drive letters and shares, left to the C++ library's
// rules except where they fold a share into the current drive.
#include <windows.h>

#include <cwctype>

#include "platform/native_path.h"

namespace velomark {

std::string Utf8(const PathText& path) {
  std::u8string text = std::filesystem::path(path).u8string();
  return std::string(text.begin(), text.end());
}

PathText PathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end())).native();
}

std::filesystem::path SystemNormal(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (text.size() > 2 && separator(text[0]) && separator(text[1]) && !separator(text[2]) && text[2] != L'?' &&
      text[2] != L'.')
    return L"\\" + path.lexically_normal().native();
  std::wstring normal = std::filesystem::absolute(path).lexically_normal().native();
  if (normal.size() > 1 && normal[1] == L':') normal[0] = static_cast<wchar_t>(std::towupper(normal[0]));
  return normal;
}

std::string EnginePath(const PathText& wide, bool* exact) {
  // A best-fit letter would name another file; a UTF-8 code page takes neither flag nor default.
  const bool utf8 = ::GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL lost = FALSE;
  BOOL* lostOut = utf8 ? nullptr : &lost;
  int size = ::WideCharToMultiByte(CP_ACP, flags, wide.c_str(), -1, nullptr, 0, nullptr, lostOut);
  std::string out(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
  if (size > 0) ::WideCharToMultiByte(CP_ACP, flags, wide.c_str(), -1, out.data(), size, nullptr, lostOut);
  out.pop_back();
  if (exact) *exact = size > 0 && !lost;
  return out;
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
