// The build step: choose the files of a project, reserve the IDs of compiled objects, number the rest.
#include "buildstep/velomark.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <cwchar>
#include <cwctype>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "numbering/process_file.h"
#include "numbering/rewriter.h"
#include "objects/harvest.h"

using velomark::kMaxPath;
using velomark::kMessageSize;

namespace {

constexpr char kStartMessage[] = "Trace is enabled; scanning project files for __TRACE and __LOG statements.\n";
constexpr char kAbortMessage[] =
    "Aborting the scanning of project files for __TRACE and __LOG statements.  The project build will most likely "
    "fail.\n";

// Header names with these prefixes belong to the trace library itself.
constexpr wchar_t kSupportPrefix[] = L"quillwatchsupport";
constexpr wchar_t kHookPrefix[] = L"vexhook";

const char* MessageFormat(velomark::ERROR_CODE code) {
  switch (code) {
    case velomark::ERR_SYNTAX:
      return "An error occurred while scanning %s.  It appears to have a syntax error in a __TRACE or __LOG "
             "statement.\n";
    case velomark::ERR_WRITE:
      return "An error occurred while trying to copy %s.\n";
    case velomark::ERR_OPEN:
      return "The file %s could not be opened for scanning.\n";
    case velomark::ERR_BACKUP:
      return "A backup copy of %s could not be created.\n";
    case velomark::ERR_TRACE_LIMIT:
      return "Exceeded the maximum allowable number of __TRACE statements in %s.  The number of statements is "
             "limited to 64 for the entire project.\n";
    case velomark::ERR_LOG_LIMIT:
      return "Exceeded the maximum allowable number of __LOG statements in %s.  The number of statements is "
             "limited to 128 for the entire project.\n";
    default:
      return nullptr;
  }
}

// Case-blind prefix test on wide characters, as _wcsnicmp over the prefix's length.
bool HasPrefixNoCase(const wchar_t* name, const wchar_t* prefix) {
  for (; *prefix; ++name, ++prefix) {
    if (*name == L'\0' || std::towlower(*name) != std::towlower(*prefix)) return false;
  }
  return true;
}

const wchar_t* FileNameOf(const wchar_t* location) {
  const wchar_t* slash = std::wcsrchr(location, static_cast<wchar_t>(velomark::kPathSeparator));
  return slash ? slash + 1 : location;
}

// Converts a host string into `out` (capacity bytes); false when it does not fit whole or cannot be
// represented, so that a path is never cut short into another path.
bool Narrow(const wchar_t* text, char* out, std::size_t capacity) {
  if (capacity == 0) return false;
  std::size_t n = std::wcstombs(out, text, capacity);
  if (n == static_cast<std::size_t>(-1) || n >= capacity) {
    out[0] = '\0';
    return false;
  }
  return true;
}

// Frees a host string when it goes out of scope.
struct HostString {
  LPWSTR p = nullptr;
  ~HostString() {
    if (p) CoTaskMemFree(p);
  }
};

template <class I>
struct HostRef {
  I* p = nullptr;
  ~HostRef() {
    if (p) p->Release();
  }
};

// The path buffers of one step.
struct PathBuffers {
  char directory[kMaxPath] = {};
  std::size_t appendPoint = 0;
  char absolute[kMaxPath] = {};
  char object[kMaxPath] = {};
};

// One file of the scan queue. A path that does not fit the buffers, or that the narrow conversion
// cannot represent, is kept for the message only: it is reported as unopenable when its turn comes.
struct QueuedFile {
  std::string path;
  bool usable;
};

// The location converted character by character, with "?" for what cannot be represented.
std::string LossyNarrow(const wchar_t* text) {
  std::string out;
  char one[MB_LEN_MAX];
  std::mbstate_t state{};
  for (; *text; ++text) {
    std::size_t n = std::wcrtomb(one, *text, &state);
    if (n == static_cast<std::size_t>(-1)) {
      out += '?';
      state = std::mbstate_t{};
    } else {
      out.append(one, n);
    }
  }
  return out;
}

QueuedFile FullPath(const wchar_t* location, PathBuffers& buffers) {
  bool absolute = velomark::IsAbsoluteLocation(location);
  char* target = absolute ? buffers.absolute : buffers.directory + buffers.appendPoint;
  std::size_t room = absolute ? sizeof buffers.absolute : sizeof buffers.directory - buffers.appendPoint;
  if (Narrow(location, target, room)) return {absolute ? buffers.absolute : buffers.directory, true};
  std::string shown = absolute ? std::string() : std::string(buffers.directory, buffers.appendPoint);
  return {shown + LossyNarrow(location), false};
}

}  // namespace

HRESULT CVelomark::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ICustomBuildStep)) {
    *ppv = static_cast<ICustomBuildStep*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG CVelomark::AddRef() { return static_cast<ULONG>(++m_dwRef); }

ULONG CVelomark::Release() {
  LONG count = --m_dwRef;
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

CVelomark::~CVelomark() {
  if (m_pOutput) m_pOutput->Release();
  m_pOutput = nullptr;
  m_pools.Clear();
}

void CVelomark::WriteOutput(const char* text) {
  // Every text the step makes fits the fixed buffer; a longer one (a host location too long for
  // any path buffer, named in its error) gets a buffer of its own rather than being cut.
  std::size_t length = std::strlen(text);
  std::vector<wchar_t> heap;
  wchar_t fixed[kMessageSize];
  wchar_t* wide = fixed;
  if (length >= kMessageSize) {
    heap.resize(length + 1);
    wide = heap.data();
  }
  if (std::mbstowcs(wide, text, length + 1) == static_cast<std::size_t>(-1)) {
    // Bytes the locale cannot convert are shown one for one rather than losing the message.
    for (std::size_t i = 0; i <= length; ++i) wide[i] = static_cast<unsigned char>(text[i]);
  }
  if (m_pOutput) m_pOutput->AppendToPage(m_iOutputPage, wide, 0, 0xFFFFFFFF, 1, nullptr);
}

void CVelomark::ReportError(ERROR_CODE code, const char* path) {
  const char* format = MessageFormat(code);
  if (!format) return;
  char fixed[kMessageSize];
  int n = std::snprintf(fixed, sizeof fixed, format, path);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof fixed) {
    WriteOutput(fixed);
    return;
  }
  std::string message(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(message.data(), message.size(), format, path);
  WriteOutput(message.c_str());
}

void CVelomark::ProcessFile(const char* path) {
  struct Sink final : velomark::TextSink {
    CVelomark* self;
    explicit Sink(CVelomark* s) : self(s) {}
    void WriteOutput(const char* text) override { self->WriteOutput(text); }
  } sink(this);
  velomark::ProcessFile(path, m_pools, sink);
}

void CVelomark::AssignIds(velomark::FileHandle out, velomark::FileHandle in, velomark::StatementList& statements,
                          bool isAssembly) {
  velomark::AssignIds(out, in, statements, isAssembly, m_pools);
}

void CVelomark::HarvestObjectIds(const char* path) { velomark::HarvestObjectIds(path, m_pools); }

HRESULT CVelomark::DoStep(IProject* pPjt, IForum* pOutput, int iOutputPage) {
  if (!pPjt) return E_INVALIDARG;
  try {
    // Inside the guard: even an empty queue may allocate.
    std::deque<QueuedFile> scanQueue;
    m_pools.Fill();
    if (m_pOutput) m_pOutput->Release();
    m_pOutput = pOutput;
    if (m_pOutput) m_pOutput->AddRef();
    m_iOutputPage = iOutputPage;
    WriteOutput(kStartMessage);

    PathBuffers buffers;
    {
      HostString dir;
      if (SUCCEEDED(pPjt->GetProjectDirectory(&dir.p)) && dir.p) {
        // A directory that does not fit leaves nothing to join to: relative locations stand alone.
        if (Narrow(dir.p, buffers.directory, sizeof buffers.directory))
          buffers.appendPoint = std::strlen(buffers.directory);
      }
    }

    HostRef<ISuiteOutput> suiteOutput;
    {
      HostRef<ISuite> suite;
      if (SUCCEEDED(pPjt->GetSuite(&suite.p)) && suite.p)
        suite.p->QueryInterface(IID_ISuiteOutput, reinterpret_cast<void**>(&suiteOutput.p));
    }

    auto forEachNode = [&](FileCat folder, auto&& handle) {
      unsigned long count = 0;
      pPjt->GetNumNodes(&count, folder);
      for (unsigned long index = count; index-- > 0;) {
        HostRef<IProjectNode> node;
        if (FAILED(pPjt->GetNode(&node.p, folder, index)) || !node.p) continue;
        HostString location;
        if (FAILED(node.p->GetLocation(&location.p)) || !location.p) continue;
        handle(location.p);
      }
    };

    forEachNode(FCAT_INC, [&](LPWSTR location) {
      const wchar_t* name = FileNameOf(location);
      if (HasPrefixNoCase(name, kSupportPrefix) || HasPrefixNoCase(name, kHookPrefix)) return;
      scanQueue.push_back(FullPath(location, buffers));
    });

    forEachNode(FCAT_SRC, [&](LPWSTR location) {
      QueuedFile source = FullPath(location, buffers);
      try {
        if (!suiteOutput.p) throw ERR_STALE_CHECK;
        {
          HostString objectPath;
          if (FAILED(suiteOutput.p->GetOutputFileName(&objectPath.p, pPjt, location)) || !objectPath.p)
            throw ERR_STALE_CHECK;
          if (!Narrow(objectPath.p, buffers.object, sizeof buffers.object)) throw ERR_STALE_CHECK;
        }
        velomark::FileTime sourceTime, objectTime;
        if (!source.usable || !velomark::Files().GetLastWriteTime(source.path.c_str(), &sourceTime)) throw ERR_STALE_CHECK;
        if (!velomark::Files().GetLastWriteTime(buffers.object, &objectTime)) throw ERR_STALE_CHECK;
        if (velomark::CompareFileTimes(sourceTime, objectTime) > 0) {
          scanQueue.push_back(source);
        } else {
          HarvestObjectIds(buffers.object);
        }
      } catch (...) {
        scanQueue.push_back(source);
      }
    });
    // The suite's output interface goes here, before any file is processed.
    if (suiteOutput.p) {
      suiteOutput.p->Release();
      suiteOutput.p = nullptr;
    }

    while (!scanQueue.empty()) {
      const QueuedFile& file = scanQueue.front();
      try {
        if (!file.usable) throw ERR_OPEN;
        ProcessFile(file.path.c_str());
      } catch (ERROR_CODE code) {
        ReportError(code, file.path.c_str());
        WriteOutput(kAbortMessage);
        return E_FAIL;
      }
      scanQueue.pop_front();
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}
