// Process set-up on Windows: UTF-8 arguments from the wide command line, Ctrl-C as a stop request,
// and the code-page paths of the engine's narrow file calls.
#include <windows.h>

#include <shellapi.h>

#include <csignal>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/process.h"

namespace velomark {
namespace {

void (*g_onStop)(int) = nullptr;

// Runs on a thread of its own; the run sees the flag between files, as after SIGINT on POSIX.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  g_onStop(SIGINT);
  return TRUE;
}

std::string Utf8(const wchar_t* text) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
  if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();
  return out;
}

}  // namespace

void PrepareProcess(int& argc, char**& argv, void (*onStop)(int)) {
  g_onStop = onStop;
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  // The C runtime's argv is in the code page and has lost whatever it cannot hold.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) return;
  static std::vector<std::string> words;
  static std::vector<char*> pointers;
  for (int i = 0; i < count; ++i) words.push_back(Utf8(wide[i]));
  ::LocalFree(wide);
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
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

std::string EnginePath(const std::filesystem::path& path, bool* exact) {
  const std::wstring& wide = path.native();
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

}  // namespace velomark
