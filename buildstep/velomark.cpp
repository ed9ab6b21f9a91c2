// The build step: choose the files of a project, reserve the IDs of compiled objects, number the rest.
#include "buildstep/velomark.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <cwchar>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/messages.h"
#include "buildstep/step.h"
#include "platform/com_guard.h"
#include "numbering/process_file.h"
#include "numbering/rewriter.h"

using velomark::kMaxPath;
using velomark::kMessageSize;

namespace {

const wchar_t* FileNameOf(const wchar_t* location) {
  const wchar_t* slash = std::wcsrchr(location, static_cast<wchar_t>(velomark::kPathSeparator));
  return slash ? slash + 1 : location;
}

// Converts a host string into `out` (capacity bytes); false when it does not fit whole or cannot be
// represented, so that a path is never cut short into another path.
bool NarrowPath(const wchar_t* text, char* out, std::size_t capacity) {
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

// Whatever a failed host call left in its out value is not ours: it is neither used nor freed.
template <class T>
bool Adopt(HRESULT hr, T*& out) {
  if (FAILED(hr)) out = nullptr;
  return out != nullptr;
}

// The path buffers of one step.
struct PathBuffers {
  char directory[kMaxPath] = {};
  std::size_t appendPoint = 0;
  char absolute[kMaxPath] = {};
  char object[kMaxPath] = {};
  bool haveDirectory = false;  // relative locations have nothing to be joined to without it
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

// A path that does not fit the buffers, that the narrow conversion cannot represent, or that is
// relative with no project directory to join it to, is kept for the message only: it is reported
// as unopenable when its turn comes, so that no other file is ever taken for it.
velomark::StepFile FullPath(const wchar_t* location, PathBuffers& buffers, velomark::FileRole role) {
  bool absolute = velomark::IsAbsoluteLocation(location);
  if (!absolute && !buffers.haveDirectory) return {LossyNarrow(location), role, std::nullopt, false};
  char* target = absolute ? buffers.absolute : buffers.directory + buffers.appendPoint;
  std::size_t room = absolute ? sizeof buffers.absolute : sizeof buffers.directory - buffers.appendPoint;
  if (NarrowPath(location, target, room))
    return {absolute ? buffers.absolute : buffers.directory, role, std::nullopt, true};
  std::string shown = absolute ? std::string() : std::string(buffers.directory, buffers.appendPoint);
  return {shown + LossyNarrow(location), role, std::nullopt, false};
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

ULONG CVelomark::AddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG CVelomark::Release() {
  LONG count = --m_cRef;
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
  std::string message = velomark::ErrorMessage(code, path);
  if (!message.empty()) WriteOutput(message.c_str());
}

void CVelomark::ProcessFile(const char* path) {
  struct Sink final : velomark::TextSink {
    CVelomark* self;
    explicit Sink(CVelomark* s) : self(s) {}
    void WriteOutput(const char* text) override { self->WriteOutput(text); }
  } sink(this);
  velomark::ProcessFile(path, m_pools, sink);
}

// The component's face of the rewriter. The step itself numbers through the engine's entry, which
// the command shares and which holds no component, so its ProcessFile calls the rewriter directly.
void CVelomark::AssignIds(velomark::FileHandle out, velomark::FileHandle in, velomark::StatementList& statements,
                          bool isAssembly) {
  velomark::AssignIds(out, in, statements, isAssembly, m_pools);
}

void CVelomark::HarvestObjectIds(const char* path) { velomark::HarvestObjectIds(path, m_pools); }

namespace {

// The component's output page, as the engine's observer.
class ComponentOutput final : public velomark::StepObserver {
 public:
  explicit ComponentOutput(CVelomark& step) : m_step(step) {}
  void WriteOutput(const char* text) override { m_step.WriteOutput(text); }

 private:
  CVelomark& m_step;
};

// Calls `handle` with each location of a host folder, from the last index to the first: that is
// the host's own order for its build step, and the queue keeps it.
template <class Handle>
void ForEachLocation(IProject* pPjt, FileCat folder, Handle&& handle) {
  unsigned long count = 0;
  pPjt->GetNumNodes(&count, folder);
  for (unsigned long index = count; index-- > 0;) {
    HostRef<IProjectNode> node;
    if (!Adopt(pPjt->GetNode(&node.p, folder, index), node.p)) continue;
    HostString location;
    if (!Adopt(node.p->GetLocation(&location.p), location.p)) continue;
    handle(location.p);
  }
}

void ReadProjectDirectory(IProject* pPjt, PathBuffers& buffers) {
  HostString dir;
  if (!Adopt(pPjt->GetProjectDirectory(&dir.p), dir.p)) return;
  if (NarrowPath(dir.p, buffers.directory, sizeof buffers.directory)) {
    buffers.appendPoint = std::strlen(buffers.directory);
    buffers.haveDirectory = true;
  }
}

ISuiteOutput* QuerySuiteOutput(IProject* pPjt) {
  HostRef<ISuite> suite;
  if (!Adopt(pPjt->GetSuite(&suite.p), suite.p)) return nullptr;
  ISuiteOutput* output = nullptr;
  suite.p->QueryInterface(IID_ISuiteOutput, reinterpret_cast<void**>(&output));
  return output;
}

void ListHeaders(IProject* pPjt, PathBuffers& buffers, std::vector<velomark::StepFile>& files) {
  ForEachLocation(pPjt, FCAT_INC, [&](LPWSTR location) {
    const wchar_t* name = FileNameOf(location);
    if (velomark::IsTraceLibraryName(std::wstring_view(name))) return;
    files.push_back(FullPath(location, buffers, velomark::FileRole::kHeader));
  });
}

// The object that the suite builds from a source, when it names one that fits a path buffer.
std::optional<std::string> ObjectPath(ISuiteOutput* suiteOutput, IProject* pPjt, LPWSTR location,
                                      PathBuffers& buffers) {
  if (!suiteOutput) return std::nullopt;
  HostString objectPath;
  if (!Adopt(suiteOutput->GetOutputFileName(&objectPath.p, pPjt, location), objectPath.p)) return std::nullopt;
  if (!NarrowPath(objectPath.p, buffers.object, sizeof buffers.object)) return std::nullopt;
  return std::string(buffers.object);
}

void ListSources(IProject* pPjt, ISuiteOutput* suiteOutput, PathBuffers& buffers,
                 std::vector<velomark::StepFile>& files) {
  ForEachLocation(pPjt, FCAT_SRC, [&](LPWSTR location) {
    velomark::StepFile source = FullPath(location, buffers, velomark::FileRole::kSource);
    source.object = ObjectPath(suiteOutput, pPjt, location, buffers);
    files.push_back(std::move(source));
  });
}

}  // namespace

HRESULT CVelomark::DoStep(IProject* pPjt, IForum* pOutput, int iOutputPage) {
  if (!pPjt) return E_INVALIDARG;
  return velomark::Guarded([&] {
    m_pools.Fill();
    if (m_pOutput) m_pOutput->Release();
    m_pOutput = pOutput;
    if (m_pOutput) m_pOutput->AddRef();
    m_iOutputPage = iOutputPage;
    WriteOutput(velomark::kStartMessage);

    PathBuffers buffers;
    ReadProjectDirectory(pPjt, buffers);
    std::vector<velomark::StepFile> files;
    {
      // Released before any file is processed.
      HostRef<ISuiteOutput> suiteOutput{QuerySuiteOutput(pPjt)};
      ListHeaders(pPjt, buffers, files);
      ListSources(pPjt, suiteOutput.p, buffers, files);
    }
    ComponentOutput output(*this);
    return velomark::RunIdeStep(files, m_pools, output) ? S_OK : E_FAIL;
  });
}
