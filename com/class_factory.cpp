// The cached class object and its count, whose 1<->2 transitions lock and unlock the module.
#include "com/class_factory.h"

#include <new>

#include "com/module.h"
#include "platform/com_guard.h"

namespace velomark::com {

HRESULT CClassFactory::Create(InstanceCreator creator, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto* factory = new (std::nothrow) CClassFactory(creator);
  if (!factory) return E_OUTOFMEMORY;
  if (!InitializeCriticalSectionAndSpinCount(&factory->m_lock, 0)) {
    delete factory;
    return E_OUTOFMEMORY;
  }
  factory->m_lockReady = true;
  HRESULT hr = factory->QueryInterface(riid, ppv);
  if (FAILED(hr)) delete factory;
  return hr;
}

CClassFactory::~CClassFactory() {
  if (m_lockReady) DeleteCriticalSection(&m_lock);
}

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
  *ppv = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

ULONG CClassFactory::AddRef() {
  CriticalSectionLock lock(m_lock);
  LONG count = ++m_cRef;
  if (count == 2) LockModule();
  return static_cast<ULONG>(count);
}

ULONG CClassFactory::Release() {
  LONG count;
  {
    CriticalSectionLock lock(m_lock);
    count = --m_cRef;
  }
  if (count == 0) {
    delete this;
  } else if (count == 1) {
    UnlockModule();
  }
  return static_cast<ULONG>(count);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Aggregation is refused whatever is asked; the creator refuses an outer object for IUnknown too.
  if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  // Nothing the component's constructors throw may reach the client.
  return Guarded([&] { return m_creator(outer, riid, ppv); });
}

HRESULT CClassFactory::LockServer(BOOL fLock) {
  if (fLock) {
    LockModule();
  } else {
    UnlockModule();
  }
  return S_OK;
}

}  // namespace velomark::com
