// Paths on Windows: UTF-16, either separator, drive letters and shares, left to the C++ library's
// rules except where they fold a share into the current drive.
#include <windows.h>

#include <cwctype>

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
    unsigned code = n == 0 ? 0xFFFD : n == 1 ? lead : n == 2 ? (lead & 0x1Fu) << 6 | byte(1)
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
