// The build-step component: its state between steps and the operations of one step.
#pragma once

#include "host/host.h"
#include "numbering/id_pools.h"
#include "numbering/statement.h"
#include "base/error_code.h"
#include "platform/file.h"

class CVelomark : public ICustomBuildStep {
 public:
  using ERROR_CODE = velomark::ERROR_CODE;
  using enum velomark::ERROR_CODE;

  CVelomark() = default;
  CVelomark(const CVelomark&) = delete;
  CVelomark& operator=(const CVelomark&) = delete;

  // IUnknown: one interface, a plain count; the component lives in one apartment.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE DoStep(IProject* pPjt, IForum* pOutput, int iOutputPage) override;

  virtual ~CVelomark();

  void WriteOutput(const char* text);
  void ReportError(ERROR_CODE code, const char* path);
  void ProcessFile(const char* path);
  void AssignIds(velomark::FileHandle out, velomark::FileHandle in, velomark::StatementList& statements,
                 bool isAssembly);
  void HarvestObjectIds(const char* path);

  IForum* output() const { return m_pOutput; }

 protected:
  LONG m_cRef = 0;
  IForum* m_pOutput = nullptr;
  int m_iOutputPage = 0;
  velomark::IdPools m_pools;  // TraceIdPool, then LogIdPool
};
