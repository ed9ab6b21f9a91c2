// The COM basics the build step needs: the SDK's on Windows, a minimal stand-in elsewhere.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <unknwn.h>
#else
#include <cstdint>
#include <cstring>

typedef std::int32_t HRESULT;
typedef std::uint32_t ULONG;
typedef std::int32_t LONG;
typedef std::uint32_t DWORD;
typedef int BOOL;
typedef wchar_t WCHAR;
typedef wchar_t* LPWSTR;
typedef const wchar_t* LPCWSTR;

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;
typedef const GUID& REFGUID;

// Comparing raw bytes works because the fields fill the struct without padding: 4 + 2 + 2 + 8 = 16
// bytes.
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }

#define STDMETHODCALLTYPE
#define S_OK ((HRESULT)0)
// A success code despite its name: SUCCEEDED(S_FALSE) is true, so a comparison with S_OK alone
// would take it for a failure.
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
// The sign bit marks failure, so HRESULT has to stay a signed 32-bit type: 0x80004005 becomes
// -2147467259, which is below 0.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  // Protected and not virtual: deleting through an IUnknown pointer does not compile, and the
  // vtable holds just the three methods above.
  ~IUnknown() = default;
};

extern const IID IID_IUnknown;

// The host's task allocator; strings handed across the host boundary use it.
void* CoTaskMemAlloc(std::size_t cb);
void CoTaskMemFree(void* pv);
#endif
