// Process set-up on Windows: UTF-8 arguments from the wide command line and Ctrl-C as a stop request.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <csignal>
#include <thread>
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

bool CommandLinesForCRuntime() { return true; }

int UsableProcessors() {
  DWORD_PTR process = 0, system = 0;
  int count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process; process &= process - 1) ++count;
  return count > 0 ? count : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace velomark
