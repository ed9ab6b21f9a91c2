// The one way a COM boundary function runs its body: no exception crosses into the caller, which
// gets E_OUTOFMEMORY for exhausted memory and E_FAIL for anything else.
#pragma once

#include <new>

#include "platform/com_types.h"

namespace velomark {

template <class Body>
HRESULT Guarded(Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace velomark
