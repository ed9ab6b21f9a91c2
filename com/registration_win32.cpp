// DllRegisterServer and DllUnregisterServer: the registry scripts run against HKEY_CLASSES_ROOT,
// and the type library registered from the library file.
#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <new>
#include <string>

#include "com/module.h"
#include "com/registrar.h"
#include "com/server_registration.h"
#include "platform/com_guard.h"

namespace velomark::com {
namespace {

// Carries out registration for the two exported entry points, which pass a Win32RegistrationSteps
// to RegisterServer or UnregisterServer. A script step finds the library's own path, reads a
// resource from that file, and runs the text with the path filled in against a Win32Registry. The
// type library steps load the library and register it or remove it by its own attributes. Small
// owning types close keys, modules and interfaces on every return. Errors taken from GetLastError
// must be read right after the failing call, before another call replaces them.
HRESULT LastErrorResult() { return FailureFromError(static_cast<long>(GetLastError())); }

// Owns one open key. Call put() at most once, on an empty object: a second open would overwrite
// the handle without closing the first.
class UniqueKey {
 public:
  UniqueKey() = default;
  ~UniqueKey() {
    if (key_) RegCloseKey(key_);
  }
  UniqueKey(const UniqueKey&) = delete;
  UniqueKey& operator=(const UniqueKey&) = delete;
  HKEY* put() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The registry scripts' view of HKEY_CLASSES_ROOT.
class Win32Registry final : public RegistryStore {
 public:
  long OpenOrCreateKey(const std::wstring& path) override {
    UniqueKey key;
    if (Open(path, KEY_READ | KEY_WRITE, key) == ERROR_SUCCESS) return ERROR_SUCCESS;
    UniqueKey readOnly;
    if (Open(path, KEY_READ, readOnly) == ERROR_SUCCESS) return ERROR_SUCCESS;
    UniqueKey created;
    return RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                           nullptr, created.put(), nullptr);
  }

  long KeyExists(const std::wstring& path, bool* exists) override {
    UniqueKey key;
    long error = Open(path, KEY_READ, key);
    *exists = error == ERROR_SUCCESS;
    // A missing key is an answer, not an error. After any other failure *exists is false as well,
    // so callers must look at the result first.
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
  }

  long SetString(const std::wstring& path, const std::wstring& name, const std::wstring& value) override {
    UniqueKey key;
    // The key must already exist, since nothing is created here.
    if (long error = Open(path, KEY_SET_VALUE, key)) return error;
    // The size is in bytes with the terminating zero: "on" gives (2 + 1) * 2 = 6.
    return RegSetValueExW(key.get(), ValueName(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }

  long DeleteValue(const std::wstring& path, const std::wstring& name) override {
    UniqueKey key;
    if (long error = Open(path, KEY_SET_VALUE, key)) return error;
    return RegDeleteValueW(key.get(), ValueName(name));
  }

  // Windows refuses this while the key has subkeys, and that refusal is what keeps unlisted
  // subkeys from being lost. The key's values go with it.
  long DeleteKey(const std::wstring& path) override { return RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str()); }

  long DeleteTree(const std::wstring& path) override {
    {
      // The block closes the handle before the key itself is deleted. A deleted key lingers until
      // its last handle is closed.
      UniqueKey key;
      if (long error = Open(path, KEY_READ, key)) return error;
      // Subkeys are deleted one by one, each time the first that is left.
      for (;;) {
        wchar_t name[256];
        // Set anew in each round, because the call replaces it with the length of the name found.
        // Key names have at most 255 characters, so 256 leaves room for the zero.
        DWORD length = 256;
        // The index stays 0 because each deletion moves the remaining subkeys up. A rising index
        // would skip some of them.
        long error = RegEnumKeyExW(key.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (error == ERROR_NO_MORE_ITEMS) break;
        if (error) return error;
        // A subkey that cannot be deleted has to end the loop, or index 0 would return it forever.
        if ((error = DeleteTree(path + L'\\' + name))) return error;
      }
    }
    return RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
  }

 private:
  static long Open(const std::wstring& path, REGSAM access, UniqueKey& key) {
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, access, key.put());
  }
  static const wchar_t* ValueName(const std::wstring& name) { return name.empty() ? nullptr : name.c_str(); }
};

bool Widen(const char* text, int length, std::wstring* out) {
  // MultiByteToWideChar reports a length of zero as an error, so empty text is handled apart.
  if (length == 0) {
    out->clear();
    return true;
  }
  // The first call just measures. With an explicit length no terminator is counted, so the string
  // gets exactly the converted characters.
  int size = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  if (size <= 0) return false;
  out->assign(static_cast<std::size_t>(size), L'\0');
  return MultiByteToWideChar(CP_ACP, 0, text, length, out->data(), size) == size;
}

// The library's own path, narrow as the system reports it and in UTF-16.
HRESULT ModulePath(std::string* narrow, std::wstring* wide) {
  char path[kModulePathSize];
  DWORD length = GetModuleFileNameA(ModuleInstance(), path, kModulePathSize);
  // Zero means failure, and only then is the last error read. A path that is cut off returns the
  // buffer size instead, so the length is passed on to be judged too.
  HRESULT hr = ModulePathResult(length, length == 0 ? static_cast<long>(GetLastError()) : 0);
  if (FAILED(hr)) return hr;
  if (!Widen(path, static_cast<int>(length), wide)) return E_OUTOFMEMORY;
  narrow->assign(path, length);
  return S_OK;
}

class UniqueLibrary {
 public:
  explicit UniqueLibrary(HMODULE module) : module_(module) {}
  ~UniqueLibrary() {
    if (module_) FreeLibrary(module_);
  }
  UniqueLibrary(const UniqueLibrary&) = delete;
  UniqueLibrary& operator=(const UniqueLibrary&) = delete;
  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

// A "REGISTRY" resource of the library file, read as data, as UTF-16 text.
HRESULT ReadScript(const std::string& modulePath, unsigned resourceId, std::wstring* text) {
  // Opened as data, the file's code does not run. The resource bytes belong to this mapping and
  // are gone once the library is freed, so the text must be copied before returning.
  UniqueLibrary library(LoadLibraryExA(modulePath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!library.get()) return LastErrorResult();
  HRSRC resource = FindResourceA(library.get(), MAKEINTRESOURCEA(resourceId), "REGISTRY");
  if (!resource) return LastErrorResult();
  HGLOBAL loaded = LoadResource(library.get(), resource);
  if (!loaded) return LastErrorResult();
  DWORD size = SizeofResource(library.get(), resource);
  if (size == 0) return LastErrorResult();
  const void* bytes = LockResource(loaded);
  if (!bytes) return LastErrorResult();
  std::string copy;
  try {
    copy.assign(static_cast<const char*>(bytes), size);  // a terminated copy of its own
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The script ends at a zero byte, as a C string would.
  copy.resize(std::min(copy.size(), copy.find('\0')));
  // The length now stops before the first zero byte: the five bytes ab\0cd leave 2. Without a zero
  // byte, find returns npos and the minimum keeps the full size.
  if (!Widen(copy.c_str(), static_cast<int>(copy.size()), text)) return E_OUTOFMEMORY;
  return S_OK;
}

struct TypeLibrary {
  ITypeLib* lib = nullptr;
  std::wstring path;
  ~TypeLibrary() {
    if (lib) lib->Release();
  }
};

// The type library from the library file, or from the .tlb beside it.
HRESULT LoadTypeLibrary(TypeLibrary* typeLibrary) {
  std::string narrow;
  std::wstring path;
  HRESULT hr = ModulePath(&narrow, &path);
  if (FAILED(hr)) return hr;
  hr = LoadTypeLib(path.c_str(), &typeLibrary->lib);
  if (FAILED(hr)) {
    std::wstring file;
    if (!TypeLibraryFilePath(path, &file)) return E_FAIL;
    hr = LoadTypeLib(file.c_str(), &typeLibrary->lib);
    if (FAILED(hr)) return hr;
    // The path follows the file that was really loaded, because registration stores it and derives
    // the help directory from it.
    path = std::move(file);
  }
  typeLibrary->path = std::move(path);
  return S_OK;
}

// Holds no state: each step looks up the module path and loads what it needs again, so no step
// relies on an earlier one.
class Win32RegistrationSteps final : public RegistrationSteps {
 public:
  HRESULT RunRegistryScript(unsigned resourceId, ScriptDirection direction) override {
    std::string narrow;
    std::wstring path;
    HRESULT hr = ModulePath(&narrow, &path);
    if (FAILED(hr)) return hr;
    std::wstring text;
    hr = ReadScript(narrow, resourceId, &text);
    if (FAILED(hr)) return hr;
    Win32Registry registry;
    return RunScript(text, ScriptReplacements(path), direction, registry);
  }

  HRESULT RegisterTypeLibrary() override {
    TypeLibrary typeLibrary;
    HRESULT hr = LoadTypeLibrary(&typeLibrary);
    if (FAILED(hr)) return hr;
    // Kept in a named string because RegisterTypeLib takes writable pointers, which must stay
    // valid during the call.
    std::wstring helpDirectory = HelpDirectory(typeLibrary.path);
    return RegisterTypeLib(typeLibrary.lib, typeLibrary.path.data(), helpDirectory.data());
  }

  HRESULT UnregisterTypeLibrary() override {
    TypeLibrary typeLibrary;
    HRESULT hr = LoadTypeLibrary(&typeLibrary);
    if (FAILED(hr)) return hr;
    TLIBATTR* attributes = nullptr;
    hr = typeLibrary.lib->GetLibAttr(&attributes);
    if (FAILED(hr)) return hr;
    // The identity to remove comes from the loaded library, so unregistering fails if no type
    // library can be loaded. The attributes are released after this call, whatever its result.
    hr = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum, attributes->lcid,
                           attributes->syskind);
    typeLibrary.lib->ReleaseTLibAttr(attributes);
    return hr;
  }
};

}  // namespace
}  // namespace velomark::com

STDAPI DllRegisterServer() {
  // Exceptions must not leave an exported C function, so the steps object is also created inside
  // the guarded lambda.
  return velomark::Guarded([] {
    velomark::com::Win32RegistrationSteps steps;
    return velomark::com::RegisterServer(steps);
  });
}

STDAPI DllUnregisterServer() {
  return velomark::Guarded([] {
    velomark::com::Win32RegistrationSteps steps;
    return velomark::com::UnregisterServer(steps);
  });
}
