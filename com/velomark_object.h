// CVelomark as a COM object: counted into the module lock while it lives.
#pragma once

#include "buildstep/velomark.h"

namespace velomark::com {

class CVelomarkObject final : public CVelomark {
 public:
  CVelomarkObject();
  ~CVelomarkObject() override;
};

// The instance creator of the class table: no aggregation.
HRESULT CreateVelomark(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace velomark::com
