// CVelomark as a COM object: counted into the module lock, and never letting an exception out.
#pragma once

#include "buildstep/velomark.h"

namespace velomark::com {

class CVelomarkObject final : public CVelomark {
 public:
  CVelomarkObject();
  ~CVelomarkObject() override;

  HRESULT STDMETHODCALLTYPE DoStep(IProject* pPjt, IForum* pOutput, int iOutputPage) override;
};

// The instance creator of the class table: no aggregation.
HRESULT CreateVelomark(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace velomark::com
