// The host IDE's interfaces, in the host's operation order; only the operations the build
// step calls carry parameters, the others keep their slots.
#pragma once

#include "platform/com_types.h"

// A slot the build step never calls.
#define VELOMARK_HOST_SLOT(name) \
  virtual HRESULT STDMETHODCALLTYPE name() { return E_NOTIMPL; }

// The values are passed as plain numbers through GetNumNodes and GetNode, so the host must agree
// on each one and none may be renumbered here.
typedef enum {
  FCAT_SRC = 0,
  FCAT_INC = 1,
  FCAT_OBJ = 2,
  FCAT_LIB = 3,
  FCAT_LKR = 4,
  FCAT_UNK = 5,
  FCAT_INT = 6,
  FCAT_OUT = 7,
  // From here on the names are bounds, not categories, and they repeat values used above. The
  // categories split into two runs: 0 + 5 gives 0 to 4 as filtered, 5 + 3 gives 5 to 7 as
  // unfiltered, and together they make the 8 of FCAT_NUM_CATS. A new category would shift these
  // bounds too.
  FCAT_FIRST = 0,
  FCAT_NUM_CATS = 8,
  FCAT_FIRST_FILTERED = 0,
  FCAT_NUM_FILTERED = 5,
  FCAT_FIRST_UNFILTERED = 5,
  FCAT_NUM_UNFILTERED = 3
} FileCat;

// Only declared here; each needs one definition elsewhere in the program, or code that uses it
// fails to link.
extern const IID IID_IProject;
extern const IID IID_IProjectNode;
extern const IID IID_ISuite;
extern const IID IID_ISuiteOutput;
extern const IID IID_IForum;
extern const IID IID_ICustomBuildStep;

struct IProjectNode : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetLocation(LPWSTR* ppwszLoc) = 0;
  // This slot and the ones after it only hold positions. They declare no parameters, so a call
  // through one would hand the host none of the arguments its operation expects; put in the real
  // signature before calling it.
  VELOMARK_HOST_SLOT(SetLocation)
  VELOMARK_HOST_SLOT(InsertArgs)
  VELOMARK_HOST_SLOT(PurgeArgs)
  VELOMARK_HOST_SLOT(PurgeArgsIfDefault)
  VELOMARK_HOST_SLOT(GetArgsByCLSID)
  VELOMARK_HOST_SLOT(GetArgsByIndex)
  VELOMARK_HOST_SLOT(IsStable)
  VELOMARK_HOST_SLOT(SetStable)
 protected:
  // Not virtual, so it takes no slot in the table; protected, so delete through an interface
  // pointer does not compile and a reference is given back with Release.
  ~IProjectNode() = default;
};

// Nothing beyond IUnknown is callable here. ISuiteOutput is not derived from this type, so the way
// from one to the other is QueryInterface with IID_ISuiteOutput, not a cast.
struct ISuite : IUnknown {
  VELOMARK_HOST_SLOT(Process)
  VELOMARK_HOST_SLOT(Build)
  VELOMARK_HOST_SLOT(Make)
  VELOMARK_HOST_SLOT(GetVisibleFolders)
  VELOMARK_HOST_SLOT(GetMainCmds)
  VELOMARK_HOST_SLOT(GetProjectCmds)
  VELOMARK_HOST_SLOT(GetFileCmds)
  VELOMARK_HOST_SLOT(SetMainMenuInsertionPoint)
  VELOMARK_HOST_SLOT(SetProjectMenuInsertionPoint)
  VELOMARK_HOST_SLOT(SetFileMenuInsertionPoint)
  VELOMARK_HOST_SLOT(AddToolbarBitmap)
  VELOMARK_HOST_SLOT(GetNumTools)
  VELOMARK_HOST_SLOT(GetTool)
  VELOMARK_HOST_SLOT(CreateArgs)
  VELOMARK_HOST_SLOT(GetName)
  VELOMARK_HOST_SLOT(GetInternalName)
  VELOMARK_HOST_SLOT(GetFolderFilter)
  VELOMARK_HOST_SLOT(GetCLSIDOfToolForSuffix)
  VELOMARK_HOST_SLOT(ResetFileDialogString)
  VELOMARK_HOST_SLOT(GetFileDialogString)
  VELOMARK_HOST_SLOT(GetFileDialogStringIndex)
  VELOMARK_HOST_SLOT(LoadToolLocations)
  VELOMARK_HOST_SLOT(SaveToolLocations)
  VELOMARK_HOST_SLOT(SetManager)
  VELOMARK_HOST_SLOT(Unload)
 protected:
  ~ISuite() = default;
};

// Declared ahead because GetOutputFileName takes a pointer to it before the full type appears.
struct IProject;

// The suite's output-name service; its only operation the build step uses is the 37th slot.
struct ISuiteOutput : IUnknown {
  // The numbers count from 1 and include IUnknown's three operations: 3 + 33 placeholders (04 to
  // 36) = 36, which puts GetOutputFileName in slot 37. Adding or dropping one line would make that
  // call land on another operation.
  VELOMARK_HOST_SLOT(Slot04)
  VELOMARK_HOST_SLOT(Slot05)
  VELOMARK_HOST_SLOT(Slot06)
  VELOMARK_HOST_SLOT(Slot07)
  VELOMARK_HOST_SLOT(Slot08)
  VELOMARK_HOST_SLOT(Slot09)
  VELOMARK_HOST_SLOT(Slot10)
  VELOMARK_HOST_SLOT(Slot11)
  VELOMARK_HOST_SLOT(Slot12)
  VELOMARK_HOST_SLOT(Slot13)
  VELOMARK_HOST_SLOT(Slot14)
  VELOMARK_HOST_SLOT(Slot15)
  VELOMARK_HOST_SLOT(Slot16)
  VELOMARK_HOST_SLOT(Slot17)
  VELOMARK_HOST_SLOT(Slot18)
  VELOMARK_HOST_SLOT(Slot19)
  VELOMARK_HOST_SLOT(Slot20)
  VELOMARK_HOST_SLOT(Slot21)
  VELOMARK_HOST_SLOT(Slot22)
  VELOMARK_HOST_SLOT(Slot23)
  VELOMARK_HOST_SLOT(Slot24)
  VELOMARK_HOST_SLOT(Slot25)
  VELOMARK_HOST_SLOT(Slot26)
  VELOMARK_HOST_SLOT(Slot27)
  VELOMARK_HOST_SLOT(Slot28)
  VELOMARK_HOST_SLOT(Slot29)
  VELOMARK_HOST_SLOT(Slot30)
  VELOMARK_HOST_SLOT(Slot31)
  VELOMARK_HOST_SLOT(Slot32)
  VELOMARK_HOST_SLOT(Slot33)
  VELOMARK_HOST_SLOT(Slot34)
  VELOMARK_HOST_SLOT(Slot35)
  VELOMARK_HOST_SLOT(Slot36)
  virtual HRESULT STDMETHODCALLTYPE GetOutputFileName(LPWSTR* ppwszObj, IProject* pPjt, LPWSTR pwszLoc) = 0;

 protected:
  ~ISuiteOutput() = default;
};

// Files are reached by category: GetNumNodes gives the count for one FileCat, and GetNode takes
// the same category with an index. The pure operations must be defined by any implementation,
// while the placeholders already answer E_NOTIMPL.
struct IProject : IUnknown {
  VELOMARK_HOST_SLOT(GenCmdLine)
  VELOMARK_HOST_SLOT(LoadProjectFile)
  VELOMARK_HOST_SLOT(SaveProjectFile)
  VELOMARK_HOST_SLOT(Clean)
  VELOMARK_HOST_SLOT(RemoveAllNodes)
  VELOMARK_HOST_SLOT(SetManager)
  VELOMARK_HOST_SLOT(SetDisplay)
  virtual HRESULT STDMETHODCALLTYPE GetNumNodes(unsigned long* pulNumNodes, FileCat FolderIndex) = 0;
  VELOMARK_HOST_SLOT(InsertNode)
  VELOMARK_HOST_SLOT(RemoveNode)
  virtual HRESULT STDMETHODCALLTYPE GetNode(IProjectNode** ppNode, FileCat FolderIndex, unsigned long ulFileIndex) = 0;
  VELOMARK_HOST_SLOT(GetSuiteArgs)
  VELOMARK_HOST_SLOT(GetProjectToolArgsByCLSID)
  VELOMARK_HOST_SLOT(GetProjectToolArgsByIndex)
  VELOMARK_HOST_SLOT(GetFileToolArgsByCLSID)
  VELOMARK_HOST_SLOT(GetFileToolArgsByIndex)
  VELOMARK_HOST_SLOT(GetFileToolArgsBySuffix)
  VELOMARK_HOST_SLOT(GetFolderSuffix)
  VELOMARK_HOST_SLOT(SetFolderSuffix)
  VELOMARK_HOST_SLOT(SortBySuffix)
  VELOMARK_HOST_SLOT(GetLocation)
  VELOMARK_HOST_SLOT(SetLocation)
  virtual HRESULT STDMETHODCALLTYPE GetProjectDirectory(LPWSTR* ppwszDir) = 0;
  VELOMARK_HOST_SLOT(GetPath)
  VELOMARK_HOST_SLOT(SetPath)
  virtual HRESULT STDMETHODCALLTYPE GetSuite(ISuite** ppSuite) = 0;
  VELOMARK_HOST_SLOT(SetSuite)
  VELOMARK_HOST_SLOT(TranslateToolMessage)
  VELOMARK_HOST_SLOT(NotifyBufferModified)
  VELOMARK_HOST_SLOT(IsBuildRequired)
  VELOMARK_HOST_SLOT(SetBuildRequired)
  VELOMARK_HOST_SLOT(IsSaveRequired)
  VELOMARK_HOST_SLOT(CheckFileTimestamps)
  VELOMARK_HOST_SLOT(Unload)
  VELOMARK_HOST_SLOT(IsStable)
  VELOMARK_HOST_SLOT(SetStable)
  VELOMARK_HOST_SLOT(SetDefaultNodesStable)
  VELOMARK_HOST_SLOT(GetToolLocStamp)
  VELOMARK_HOST_SLOT(SetToolLocStamp)
 protected:
  ~IProject() = default;
};

// AppendToPage takes its text as a non-const LPWSTR, so a wide string literal cannot be passed
// directly.
struct IForum : IUnknown {
  VELOMARK_HOST_SLOT(AddPage)
  VELOMARK_HOST_SLOT(RemovePage)
  VELOMARK_HOST_SLOT(GetLimits)
  virtual HRESULT STDMETHODCALLTYPE AppendToPage(int nPageNum, LPWSTR pszText, unsigned long crFgColor,
                                                 unsigned long crBgColor, unsigned long dwStyle, GUID* pClassID) = 0;
  VELOMARK_HOST_SLOT(ClearPage)
  VELOMARK_HOST_SLOT(RaisePage)
  VELOMARK_HOST_SLOT(GetFgColor)
  VELOMARK_HOST_SLOT(GetBgColor)
  VELOMARK_HOST_SLOT(GetStyle)
  VELOMARK_HOST_SLOT(SetFgColor)
  VELOMARK_HOST_SLOT(SetBgColor)
  VELOMARK_HOST_SLOT(SetStyle)
  VELOMARK_HOST_SLOT(ClearAllPages)
 protected:
  ~IForum() = default;
};

struct ICustomBuildStep : IUnknown {
  // Control enters the build step here, with the project to query and the forum to write to;
  // iOutputPage matches the type of AppendToPage's nPageNum.
  virtual HRESULT STDMETHODCALLTYPE DoStep(IProject* pPjt, IForum* pOutput, int iOutputPage) = 0;

 protected:
  ~ICustomBuildStep() = default;
};

#undef VELOMARK_HOST_SLOT
