// A host of the build step for tests: project, nodes, suite and output window that count their references.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace velomark::testing {

// Reference counting that records, so that tests can check every reference is given back.
template <class I>
class Counted : public I {
 public:
  explicit Counted(const IID& iid) : iid_(iid) {}
  virtual ~Counted() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, iid_)) {
      *ppv = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    ++addrefs;
    return static_cast<ULONG>(++m_cRef);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    ++releases;
    return static_cast<ULONG>(--m_cRef);
  }
  long m_cRef = 0;
  int addrefs = 0;
  int releases = 0;

 private:
  IID iid_;
};

struct AppendedText {
  int page;
  std::string text;  // narrowed back
  unsigned long fg, bg, style;
  bool nullClassId;
};

class FakeForum final : public Counted<IForum> {
 public:
  FakeForum() : Counted(IID_IForum) {}
  HRESULT STDMETHODCALLTYPE AppendToPage(int nPageNum, LPWSTR pszText, unsigned long crFgColor, unsigned long crBgColor,
                                         unsigned long dwStyle, GUID* pClassID) override;
  std::vector<AppendedText> texts;
  // All texts joined, for tests that only care about the words.
  std::string All() const;
  HRESULT result = S_OK;
};

// A wide host string allocated as the host allocates it.
LPWSTR NewHostString(const std::wstring& s);
std::wstring Widen(const std::string& s);

class FakeNode final : public Counted<IProjectNode> {
 public:
  explicit FakeNode(std::wstring location) : Counted(IID_IProjectNode), location(std::move(location)) {}
  HRESULT STDMETHODCALLTYPE GetLocation(LPWSTR* ppwszLoc) override;
  std::wstring location;
  bool failLocation = false;
};

class FakeSuiteOutput final : public Counted<ISuiteOutput> {
 public:
  FakeSuiteOutput() : Counted(IID_ISuiteOutput) {}
  HRESULT STDMETHODCALLTYPE GetOutputFileName(LPWSTR* ppwszObj, IProject* pPjt, LPWSTR pwszLoc) override;
  // Location, exactly as the node gives it, to object path; a missing entry is a failure.
  std::map<std::wstring, std::wstring> objects;
  std::vector<std::wstring> asked;
};

class FakeSuite final : public Counted<ISuite> {
 public:
  FakeSuite() : Counted(IID_ISuite) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  FakeSuiteOutput output;
  bool offersOutput = true;
};

class FakeProject final : public Counted<IProject> {
 public:
  FakeProject() : Counted(IID_IProject) {}
  HRESULT STDMETHODCALLTYPE GetNumNodes(unsigned long* pulNumNodes, FileCat FolderIndex) override;
  HRESULT STDMETHODCALLTYPE GetNode(IProjectNode** ppNode, FileCat FolderIndex, unsigned long ulFileIndex) override;
  HRESULT STDMETHODCALLTYPE GetProjectDirectory(LPWSTR* ppwszDir) override;
  HRESULT STDMETHODCALLTYPE GetSuite(ISuite** ppSuite) override;

  FakeNode& AddHeader(const std::wstring& location);
  FakeNode& AddSource(const std::wstring& location);
  // Every reference handed out has come back.
  bool AllReleased() const;

  std::optional<std::wstring> directory;  // none: GetProjectDirectory fails
  bool hasSuite = true;
  FakeSuite suite;
  std::vector<std::unique_ptr<FakeNode>> headers, sources;
  std::vector<unsigned long> failNodes;  // source indices whose GetNode fails
};

}  // namespace velomark::testing
