// The velomark command's host objects.
#include "cli/host_objects.h"

#include <cstdlib>
#include <cwchar>

#include "cli/command_error.h"

namespace velomark::cli {
namespace {

// A copy in the host's task allocator, which the build step frees.
HRESULT HostCopy(const std::wstring& text, LPWSTR* out) {
  // One extra element holds the terminator, so "ab" takes three wchar_t. On failure *out is left
  // as it was, which is why the callers null it first.
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!copy) return E_OUTOFMEMORY;
  std::wmemcpy(copy, text.c_str(), text.size() + 1);
  *out = copy;
  return S_OK;
}

}  // namespace

std::wstring Widen(const std::string& text) {
  // A multibyte string yields at most one wide character per byte, so this buffer holds the whole
  // result and its terminator.
  std::wstring wide(text.size() + 1, L'\0');
  std::size_t n = std::mbstowcs(wide.data(), text.c_str(), wide.size());
  // Tested before the resize below, which would otherwise be asked for the largest size_t.
  if (n == static_cast<std::size_t>(-1))
    throw CommandError("the name " + text + " cannot be represented in the current locale");
  wide.resize(n);
  return wide;
}

HRESULT CConsoleForum::AppendToPage(int, LPWSTR pszText, unsigned long, unsigned long, unsigned long, GUID*) {
  if (!pszText) return E_POINTER;
  std::string text;
  // With no destination this only measures: the bytes needed without the terminator, or -1 if a
  // character has no form in the locale.
  std::size_t n = std::wcstombs(nullptr, pszText, 0);
  if (n != static_cast<std::size_t>(-1)) {
    text.resize(n + 1);
    // The buffer has room for the terminator, and the returned count drops it again: for "é" in
    // UTF-8, n is 2, the buffer 3 and the final text 2 bytes.
    text.resize(std::wcstombs(text.data(), pszText, n + 1));
  } else {
    // The step's texts come from the same locale, so this is only a safety net: keep what is ASCII.
    for (const wchar_t* c = pszText; *c; ++c) text += *c < 0x80 ? static_cast<char>(*c) : '?';
  }
  std::fwrite(text.data(), 1, text.size(), m_out);
  std::fflush(m_out);
  return S_OK;
}

HRESULT CFileNode::GetLocation(LPWSTR* ppwszLoc) {
  if (!ppwszLoc) return E_POINTER;
  *ppwszLoc = nullptr;
  return HostCopy(m_location, ppwszLoc);
}

HRESULT CObjectNames::GetOutputFileName(LPWSTR* ppwszObj, IProject*, LPWSTR pwszLoc) {
  if (!ppwszObj) return E_POINTER;
  *ppwszObj = nullptr;
  if (!pwszLoc) return E_INVALIDARG;
  // The location must match a key exactly; find leaves the map unchanged for an unknown source.
  auto it = objects.find(pwszLoc);
  if (it == objects.end()) return E_FAIL;
  return HostCopy(it->second, ppwszObj);
}

HRESULT CBuildSuite::QueryInterface(REFIID riid, void** ppv) {
  // The output interface belongs to the member object, so the reference is counted on names and
  // not on the suite. A null ppv falls through to the base, which returns E_POINTER.
  if (ppv && IsEqualGUID(riid, IID_ISuiteOutput)) {
    *ppv = static_cast<ISuiteOutput*>(&names);
    names.AddRef();
    return S_OK;
  }
  return COwned::QueryInterface(riid, ppv);
}

CFileProject::CFileProject(std::wstring directory, const std::vector<std::wstring>& headers,
                           const std::vector<std::wstring>& sources)
    : COwned(IID_IProject), m_directory(std::move(directory)) {
  // GetNode hands out addresses of these elements, so both vectors are filled here and not resized
  // afterwards.
  m_headers.reserve(headers.size());
  for (const std::wstring& location : headers) m_headers.emplace_back(location);
  m_sources.reserve(sources.size());
  for (const std::wstring& location : sources) m_sources.emplace_back(location);
}

// Null for any other category, which GetNumNodes reports as zero files and GetNode refuses.
std::vector<CFileNode>* CFileProject::Folder(FileCat folder) {
  if (folder == FCAT_INC) return &m_headers;
  if (folder == FCAT_SRC) return &m_sources;
  return nullptr;
}

HRESULT CFileProject::GetNumNodes(unsigned long* pulNumNodes, FileCat FolderIndex) {
  if (!pulNumNodes) return E_POINTER;
  std::vector<CFileNode>* folder = Folder(FolderIndex);
  *pulNumNodes = folder ? static_cast<unsigned long>(folder->size()) : 0;
  return S_OK;
}

HRESULT CFileProject::GetNode(IProjectNode** ppNode, FileCat FolderIndex, unsigned long ulFileIndex) {
  if (!ppNode) return E_POINTER;
  *ppNode = nullptr;
  std::vector<CFileNode>* folder = Folder(FolderIndex);
  // Indexes start at zero: with three files, 2 is the last one accepted.
  if (!folder || ulFileIndex >= folder->size()) return E_INVALIDARG;
  CFileNode* node = &(*folder)[ulFileIndex];
  node->AddRef();
  *ppNode = node;
  return S_OK;
}

HRESULT CFileProject::GetProjectDirectory(LPWSTR* ppwszDir) {
  if (!ppwszDir) return E_POINTER;
  *ppwszDir = nullptr;
  return HostCopy(m_directory, ppwszDir);
}

HRESULT CFileProject::GetSuite(ISuite** ppSuite) {
  if (!ppSuite) return E_POINTER;
  // The suite is a member and lives as long as the project; the caller's reference is only
  // counted.
  suite.AddRef();
  *ppSuite = &suite;
  return S_OK;
}

}  // namespace velomark::cli
