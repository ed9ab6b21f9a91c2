// For the tests of Velomark.dll: where the library under test is, and its identifiers.
#pragma once

#include <windows.h>

#include <string>

namespace velomark::testing {

extern const CLSID kClsidVelomark;
extern const GUID kLibidVelomark;

// The full path of Velomark.dll, which the build puts beside the test executables.
std::string DllPath();
std::wstring WideDllPath();

}  // namespace velomark::testing
