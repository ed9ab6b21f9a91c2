/*
 * Plays the host's side of the build step: strings go out as fresh task-memory blocks, interface
 * pointers with one reference added, and flags and lists set by the test decide which calls fail.
 * A project leads to its nodes and its suite, and the suite to the output object that maps a
 * source's location to its object path. The project owns all of these, so counts falling to zero
 * free nothing and AllReleased can still read them.
 */
#include "testing/fake_host.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>

namespace velomark::testing {

LPWSTR NewHostString(const std::wstring& s) {
  // The block passes to the receiver, who frees it with CoTaskMemFree; the extra character holds
  // the terminator.
  auto* p = static_cast<wchar_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  std::wmemcpy(p, s.c_str(), s.size() + 1);
  return p;
}

std::wstring Widen(const std::string& s) {
  std::wstring w(s.size() + 1, L'\0');
  std::size_t n = std::mbstowcs(w.data(), s.c_str(), w.size());
  // mbstowcs fails on bytes that the current locale cannot decode; each byte then becomes one wide
  // character.
  if (n == static_cast<std::size_t>(-1)) return std::wstring(s.begin(), s.end());
  w.resize(n);
  return w;
}

static std::string Narrow(const wchar_t* w) {
  std::string s(std::wcslen(w) * 4 + 1, '\0');
  std::size_t n = std::wcstombs(s.data(), w, s.size());
  if (n == static_cast<std::size_t>(-1)) return "?";
  s.resize(n);
  return s;
}

HRESULT FakeForum::AppendToPage(int nPageNum, LPWSTR pszText, unsigned long crFgColor, unsigned long crBgColor,
                                unsigned long dwStyle, GUID* pClassID) {
  // Recorded before `result` is returned, so a test that makes the call fail still sees the text.
  texts.push_back({nPageNum, Narrow(pszText), crFgColor, crBgColor, dwStyle, pClassID == nullptr});
  return result;
}

std::string FakeForum::All() const {
  std::string all;
  for (const auto& t : texts) all += t.text;
  return all;
}

HRESULT FakeNode::GetLocation(LPWSTR* ppwszLoc) {
  if (failLocation) return E_FAIL;
  *ppwszLoc = NewHostString(location);
  return S_OK;
}

HRESULT FakeSuiteOutput::GetOutputFileName(LPWSTR* ppwszObj, IProject*, LPWSTR pwszLoc) {
  asked.push_back(pwszLoc);
  auto it = objects.find(pwszLoc);
  if (it == objects.end()) return E_FAIL;
  *ppwszObj = NewHostString(it->second);
  return S_OK;
}

HRESULT FakeSuite::QueryInterface(REFIID riid, void** ppv) {
  // The output is an object with its own count, so the reference is added there and not to the
  // suite. With offersOutput false, the base class answers E_NOINTERFACE.
  if (ppv && offersOutput && IsEqualGUID(riid, IID_ISuiteOutput)) {
    *ppv = static_cast<ISuiteOutput*>(&output);
    output.AddRef();
    return S_OK;
  }
  return Counted::QueryInterface(riid, ppv);
}

HRESULT FakeProject::GetNumNodes(unsigned long* pulNumNodes, FileCat FolderIndex) {
  if (FolderIndex == FCAT_INC)
    *pulNumNodes = static_cast<unsigned long>(headers.size());
  else if (FolderIndex == FCAT_SRC)
    *pulNumNodes = static_cast<unsigned long>(sources.size());
  else
    return E_INVALIDARG;
  return S_OK;
}

HRESULT FakeProject::GetNode(IProjectNode** ppNode, FileCat FolderIndex, unsigned long ulFileIndex) {
  auto& list = FolderIndex == FCAT_INC ? headers : sources;
  if (FolderIndex == FCAT_SRC && std::count(failNodes.begin(), failNodes.end(), ulFileIndex)) return E_FAIL;
  if (ulFileIndex >= list.size()) return E_INVALIDARG;
  *ppNode = list[ulFileIndex].get();
  (*ppNode)->AddRef();
  return S_OK;
}

HRESULT FakeProject::GetProjectDirectory(LPWSTR* ppwszDir) {
  if (!directory) return E_FAIL;
  *ppwszDir = NewHostString(*directory);
  return S_OK;
}

HRESULT FakeProject::GetSuite(ISuite** ppSuite) {
  if (!hasSuite) return E_FAIL;
  *ppSuite = &suite;
  suite.AddRef();
  return S_OK;
}

FakeNode& FakeProject::AddHeader(const std::wstring& location) {
  // Each node has its own allocation, so references returned earlier stay valid when the vector
  // grows.
  headers.push_back(std::make_unique<FakeNode>(location));
  return *headers.back();
}

FakeNode& FakeProject::AddSource(const std::wstring& location) {
  sources.push_back(std::make_unique<FakeNode>(location));
  return *sources.back();
}

bool FakeProject::AllReleased() const {
  // Counts start at 0, so one Release too many leaves -1 and fails the check just as a leaked
  // reference does.
  auto released = [](const auto& nodes) {
    return std::all_of(nodes.begin(), nodes.end(), [](const auto& n) { return n->m_cRef == 0; });
  };
  return m_cRef == 0 && suite.m_cRef == 0 && suite.output.m_cRef == 0 && released(headers) && released(sources);
}

}  // namespace velomark::testing
