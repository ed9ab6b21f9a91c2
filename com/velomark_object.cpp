// The component's COM life: creation without aggregation, the module lock, destruction order.
#include "com/velomark_object.h"

#include <new>

#include "com/module.h"

namespace velomark::com {

CVelomarkObject::CVelomarkObject() { LockModule(); }

// Runs before the base releases the sink and empties the pools.
CVelomarkObject::~CVelomarkObject() {
  // A recognisable count in case anything still calls the destroyed object.
  m_cRef = -1073741823;  // 0xC0000001
  UnlockModule();
}

HRESULT CreateVelomark(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) CVelomarkObject;
  if (!object) return E_OUTOFMEMORY;
  HRESULT hr = object->QueryInterface(riid, ppv);
  if (FAILED(hr)) delete object;  // gives the module lock back
  return hr;
}

}  // namespace velomark::com
