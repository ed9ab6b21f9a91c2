// The velomark command's host: a project of files on disk, their objects from the build, and an
// output window that is standard output.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"

namespace velomark::cli {

// The command owns its host objects for the whole build step, so Release never deletes; the count
// only tells whether the step gave back what it took.
template <class I>
class COwned : public I {
 public:
  explicit COwned(const IID& iid) : m_iid(iid) {}
  virtual ~COwned() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, m_iid)) return E_NOINTERFACE;
    *ppv = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_cRef; }
  ULONG References() const { return m_cRef; }

 private:
  IID m_iid;
  ULONG m_cRef = 0;
};

// Every text goes out at once, so that a build log shows the step's progress as it happens.
class CConsoleForum final : public COwned<IForum> {
 public:
  explicit CConsoleForum(std::FILE* out) : COwned(IID_IForum), m_out(out) {}
  HRESULT STDMETHODCALLTYPE AppendToPage(int nPageNum, LPWSTR pszText, unsigned long crFgColor,
                                         unsigned long crBgColor, unsigned long dwStyle, GUID* pClassID) override;

 private:
  std::FILE* m_out;
};

class CFileNode final : public COwned<IProjectNode> {
 public:
  explicit CFileNode(std::wstring location) : COwned(IID_IProjectNode), m_location(std::move(location)) {}
  HRESULT STDMETHODCALLTYPE GetLocation(LPWSTR* ppwszLoc) override;

 private:
  std::wstring m_location;
};

// Object paths by source location; a source without one is not known to the build.
class CObjectNames final : public COwned<ISuiteOutput> {
 public:
  CObjectNames() : COwned(IID_ISuiteOutput) {}
  HRESULT STDMETHODCALLTYPE GetOutputFileName(LPWSTR* ppwszObj, IProject* pPjt, LPWSTR pwszLoc) override;
  std::map<std::wstring, std::wstring> objects;
};

class CBuildSuite final : public COwned<ISuite> {
 public:
  CBuildSuite() : COwned(IID_ISuite) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  CObjectNames names;
};

// The project directory ends with its separator; folders are in the order the step is to see.
class CFileProject final : public COwned<IProject> {
 public:
  CFileProject(std::wstring directory, const std::vector<std::wstring>& headers,
               const std::vector<std::wstring>& sources);
  HRESULT STDMETHODCALLTYPE GetNumNodes(unsigned long* pulNumNodes, FileCat FolderIndex) override;
  HRESULT STDMETHODCALLTYPE GetNode(IProjectNode** ppNode, FileCat FolderIndex, unsigned long ulFileIndex) override;
  HRESULT STDMETHODCALLTYPE GetProjectDirectory(LPWSTR* ppwszDir) override;
  HRESULT STDMETHODCALLTYPE GetSuite(ISuite** ppSuite) override;
  CBuildSuite suite;

 private:
  std::vector<CFileNode>* Folder(FileCat folder);
  std::wstring m_directory;
  std::vector<CFileNode> m_headers;
  std::vector<CFileNode> m_sources;
};

// A narrow file-system string as a host string, in the locale's encoding; throws CommandError for
// a name that the locale cannot represent.
std::wstring Widen(const std::string& text);

}  // namespace velomark::cli
