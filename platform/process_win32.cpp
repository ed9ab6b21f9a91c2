// Process set-up on Windows: UTF-8 arguments from the wide command line and Ctrl-C as a stop request.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "platform/process.h"

namespace velomark {
namespace {

void (*g_onStop)(int) = nullptr;
std::atomic<bool> g_stopArrived{false};

// Runs on a thread of its own; the run sees the flag between files, as after SIGINT on POSIX.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  g_stopArrived = true;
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

UINT g_consoleCodePage = 0;

void RestoreConsoleCodePage() { ::SetConsoleOutputCP(g_consoleCodePage); }

// The messages are UTF-8, as the names in them are: a console shows them so while the run lasts.
// A file or a pipe gets the bytes as they are.
void WriteUtf8ToConsole() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE || !::GetConsoleMode(out, &mode)) return;
  g_consoleCodePage = ::GetConsoleOutputCP();
  if (g_consoleCodePage == 0 || g_consoleCodePage == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8)) return;
  std::atexit(RestoreConsoleCodePage);
}

}  // namespace

void StopSignalsInterruptWaits() {}

bool StopSignalArrived() { return g_stopArrived; }

void PrepareProcess(int& argc, char**& argv, void (*onStop)(int)) {
  g_onStop = onStop;
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  WriteUtf8ToConsole();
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
