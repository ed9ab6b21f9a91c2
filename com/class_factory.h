// The cached class object: one per library lifetime, reachable from several apartments.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>

namespace velomark::com {

// Makes an instance of a class for IClassFactory::CreateInstance.
using InstanceCreator = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

class CClassFactory final : public IClassFactory {
 public:
  // A new class object answering `riid`; the reference it returns is the object's first.
  static HRESULT Create(InstanceCreator creator, REFIID riid, void** ppv);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

 private:
  explicit CClassFactory(InstanceCreator creator) : m_creator(creator) {}
  ~CClassFactory();

  // The library's own reference is the first unit of the count, so only the references that
  // clients hold beyond it lock the module.
  std::atomic<LONG> m_cRef{0};
  CRITICAL_SECTION m_lock;
  bool m_lockReady = false;
  InstanceCreator m_creator;
};

}  // namespace velomark::com
