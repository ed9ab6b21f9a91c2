// The order of self-registration and the path rules it follows, apart from the Win32 calls that
// carry each step out (registration_win32.cpp).
#pragma once

#include <string>

#include "com/registrar.h"

namespace velomark::com {

// Registry script resources.
inline constexpr unsigned kAppIdScript = 101;
inline constexpr unsigned kClassScript = 103;

inline constexpr wchar_t kAppIdText[] = L"{BBAD11F5-ECEB-4B6D-85E6-32D122C9680D}";

// Longest module path, terminator included.
inline constexpr unsigned long kModulePathSize = 260;
inline constexpr long kErrorInsufficientBuffer = 122;

// The steps of registration, each with the HRESULT it ends with.
class RegistrationSteps {
 public:
  virtual ~RegistrationSteps() = default;
  virtual HRESULT RunRegistryScript(unsigned resourceId, ScriptDirection direction) = 0;
  virtual HRESULT RegisterTypeLibrary() = 0;
  virtual HRESULT UnregisterTypeLibrary() = 0;
};

// Application ID script, class script, type library; the first failure ends it.
HRESULT RegisterServer(RegistrationSteps& steps);
// Class script, type library, application ID script; the first failure ends it.
HRESULT UnregisterServer(RegistrationSteps& steps);

// The replacements of every script run for a module at `modulePath`.
Replacements ScriptReplacements(const std::wstring& modulePath);

// The HRESULT of a failed system call from its error code, a failure even when the code is 0.
HRESULT FailureFromError(long lastError);

// What a module-path query's length means: S_OK for a usable path, else the failure to return.
HRESULT ModulePathResult(unsigned long length, long lastError);

// The directory of a path with its final "\", "/" or ":"; empty when it has none.
std::wstring HelpDirectory(const std::wstring& path);

// The path with its file name's extension replaced by ".tlb" (appended when it has none); false
// when that would not fit a module path.
bool TypeLibraryFilePath(const std::wstring& path, std::wstring* out);

}  // namespace velomark::com
