// The library's entry points for COM: its load and unload, the class table, DllGetClassObject and
// DllCanUnloadNow.
#include "com/module.h"

#include <atomic>

#include "com/class_factory.h"
#include "com/velomark_object.h"
#include "platform/com_guard.h"

namespace velomark::com {

const CLSID CLSID_Velomark = {0x08FC8DA9, 0xC193, 0x4FD5, {0x9F, 0x84, 0x37, 0x4B, 0x6E, 0xA6, 0x72, 0xB9}};

namespace {

std::atomic<LONG> g_lockCount{0};
HINSTANCE g_instance = nullptr;

// Guards the first creation of each class object.
CRITICAL_SECTION g_tableLock;
bool g_tableLockReady = false;

struct ClassEntry {
  const CLSID* clsid;
  HRESULT (*createClassObject)(InstanceCreator creator, REFIID riid, void** ppv);
  InstanceCreator createInstance;
  std::atomic<IUnknown*> classObject;  // the library's own reference, once made
};

ClassEntry g_classes[] = {
    {&CLSID_Velomark, &CClassFactory::Create, &CreateVelomark, nullptr},
};

HRESULT GetClassObject(ClassEntry& entry, REFIID riid, void** ppv) {
  IUnknown* object = entry.classObject.load(std::memory_order_acquire);
  if (!object) {
    CriticalSectionLock lock(g_tableLock);
    // Another thread may have made it while this one waited.
    object = entry.classObject.load(std::memory_order_acquire);
    if (!object) {
      HRESULT hr = entry.createClassObject(entry.createInstance, IID_IUnknown, reinterpret_cast<void**>(&object));
      if (FAILED(hr)) return hr;
      entry.classObject.store(object, std::memory_order_release);
    }
  }
  HRESULT hr = object->QueryInterface(riid, ppv);
  if (hr == S_OK && !*ppv) return CLASS_E_CLASSNOTAVAILABLE;
  return hr;
}

void ReleaseClassObjects() {
  for (auto& entry : g_classes) {
    if (IUnknown* object = entry.classObject.exchange(nullptr)) object->Release();
  }
}

}  // namespace

void LockModule() { ++g_lockCount; }
void UnlockModule() { --g_lockCount; }
LONG ModuleLockCount() { return g_lockCount.load(); }
HINSTANCE ModuleInstance() { return g_instance; }

}  // namespace velomark::com

using namespace velomark::com;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      g_instance = instance;
      // Without its lock the library could hand out two class objects: refuse to load.
      if (!InitializeCriticalSectionAndSpinCount(&g_tableLock, 0)) return FALSE;
      g_tableLockReady = true;
      return TRUE;
    case DLL_PROCESS_DETACH:
      ReleaseClassObjects();
      if (g_tableLockReady) {
        DeleteCriticalSection(&g_tableLock);
        g_tableLockReady = false;
      }
      return TRUE;
    default: return TRUE;
  }
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return velomark::Guarded([&] {
    for (auto& entry : g_classes) {
      if (IsEqualCLSID(rclsid, *entry.clsid)) return GetClassObject(entry, riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  });
}

STDAPI DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }
