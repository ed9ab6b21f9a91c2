// Self-registration in its fixed order, and the module-path rules of the steps.
#include "com/server_registration.h"

namespace velomark::com {
namespace {

constexpr wchar_t kSeparators[] = L"\\/:";

// Script strings are quoted with "'", so a path's own quotes are doubled.
std::wstring DoubleQuotes(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    out += c;
    if (c == L'\'') out += c;
  }
  return out;
}

}  // namespace

// Nothing is rolled back here: if the class script fails, the application ID entries already
// written stay.
HRESULT RegisterServer(RegistrationSteps& steps) {
  HRESULT hr = steps.RunRegistryScript(kAppIdScript, ScriptDirection::kRegister);
  if (FAILED(hr)) return hr;
  // The class has no component categories: nothing else to register for it.
  hr = steps.RunRegistryScript(kClassScript, ScriptDirection::kRegister);
  if (FAILED(hr)) return hr;
  return steps.RegisterTypeLibrary();
}

// The application ID entries go last, so they outlast a failure in either of the other steps.
// Nothing already removed is restored.
HRESULT UnregisterServer(RegistrationSteps& steps) {
  HRESULT hr = steps.RunRegistryScript(kClassScript, ScriptDirection::kUnregister);
  if (FAILED(hr)) return hr;
  hr = steps.UnregisterTypeLibrary();
  if (FAILED(hr)) return hr;
  return steps.RunRegistryScript(kAppIdScript, ScriptDirection::kUnregister);
}

Replacements ScriptReplacements(const std::wstring& modulePath) {
  std::wstring quoted = DoubleQuotes(modulePath);
  return {{L"Module", quoted}, {L"Module_Raw", quoted}, {L"APPID", kAppIdText}};
}

// Zero must not reach the conversion, which would turn it into S_OK and make a failed call look
// successful.
HRESULT FailureFromError(long lastError) { return lastError > 0 ? HresultFromWin32(lastError) : E_FAIL; }

HRESULT ModulePathResult(unsigned long length, long lastError) {
  if (length == 0) return FailureFromError(lastError);
  // A length equal to the buffer size means the path was cut off; 259 characters plus the
  // terminator still fit.
  if (length >= kModulePathSize) return HresultFromWin32(kErrorInsufficientBuffer);
  return S_OK;
}

std::wstring HelpDirectory(const std::wstring& path) {
  std::size_t cut = path.find_last_of(kSeparators);
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

bool TypeLibraryFilePath(const std::wstring& path, std::wstring* out) {
  std::size_t nameStart = path.find_last_of(kSeparators);
  nameStart = nameStart == std::wstring::npos ? 0 : nameStart + 1;
  std::size_t dot = path.rfind(L'.');
  // A dot before the file name belongs to a directory: in C:\Tools.d\Velomark the dot is at 8 and
  // the name starts at 11, so the whole path is kept.
  std::size_t stem = dot != std::wstring::npos && dot >= nameStart ? dot : path.size();
  std::wstring result = path.substr(0, stem) + L".tlb";
  // The added 1 counts the terminator. On failure *out keeps its old value.
  if (result.size() + 1 > kModulePathSize) return false;
  *out = std::move(result);
  return true;
}

}  // namespace velomark::com
