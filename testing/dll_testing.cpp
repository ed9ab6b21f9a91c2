// Where the library under test is, and its identifiers as a client knows them.
#include "testing/dll_testing.h"

namespace velomark::testing {

const CLSID kClsidVelomark = {0x08FC8DA9, 0xC193, 0x4FD5, {0x9F, 0x84, 0x37, 0x4B, 0x6E, 0xA6, 0x72, 0xB9}};
const GUID kLibidVelomark = {0x9EEB8B85, 0x1403, 0x4D78, {0xB4, 0x6A, 0x70, 0xD2, 0x32, 0x40, 0x7B, 0x25}};

std::string DllPath() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string self(path, length);
  return self.substr(0, self.find_last_of("\\/") + 1) + "Velomark.dll";
}

std::wstring WideDllPath() {
  std::string path = DllPath();
  return std::wstring(path.begin(), path.end());
}

}  // namespace velomark::testing
