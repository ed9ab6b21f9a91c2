// What Velomark.dll carries: the type library read back through OLE Automation, the version
// information, and the languages of its resources.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/host.h"
#include "testing/dll_testing.h"

namespace velomark::testing {
namespace {

// Checks what is built into the DLL from the outside, without creating its COM object: the type
// library through OLE Automation, the version block and the resource languages through plain Win32
// calls. The fixture loads the library anew for each of its tests and releases it afterwards, so
// the tests share no state. The helpers copy BSTRs into std::wstring and free them before they
// return, so test bodies can compare plain values. Type infos that a test asks for itself stay its
// own to release.
struct TypeLibTest : ::testing::Test {
  void SetUp() override { ASSERT_EQ(LoadTypeLib(WideDllPath().c_str(), &lib), S_OK); }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp has failed and the test body was skipped, so
    // lib may still be null here.
    if (lib) lib->Release();
  }

  // Name and help string of a type, or of the library for index -1.
  std::pair<std::wstring, std::wstring> Documentation(int index) {
    // Starting from null lets a failed call end in empty strings, and SysFreeString accepts null.
    BSTR name = nullptr, doc = nullptr, helpFile = nullptr;
    EXPECT_EQ(lib->GetDocumentation(index, &name, &doc, nullptr, &helpFile), S_OK);
    std::pair<std::wstring, std::wstring> result(name ? name : L"", doc ? doc : L"");
    // Since Kinds calls this for each type in the library, the check that no help file is named
    // reaches all of them.
    EXPECT_EQ(helpFile, nullptr);
    SysFreeString(name);
    SysFreeString(doc);
    SysFreeString(helpFile);
    return result;
  }

  // Every type by name, with its kind.
  std::map<std::wstring, TYPEKIND> Kinds() {
    std::map<std::wstring, TYPEKIND> kinds;
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
      TYPEKIND kind;
      EXPECT_EQ(lib->GetTypeInfoType(i, &kind), S_OK);
      // A second type of the same name would overwrite the first, so the map proves that a name is
      // present, not that it is unique.
      kinds[Documentation(static_cast<int>(i)).first] = kind;
    }
    return kinds;
  }

  ITypeLib* lib = nullptr;
};

// One type's attributes, released when done.
struct Attributes {
  explicit Attributes(ITypeInfo* info) : info(info) { EXPECT_EQ(info->GetTypeAttr(&attr), S_OK); }
  ~Attributes() {
    if (attr) info->ReleaseTypeAttr(attr);
  }
  // Borrowed, without an AddRef: the type info has to outlive this object, which is why the tests
  // close an inner block around it before they call Release.
  ITypeInfo* info;
  TYPEATTR* attr = nullptr;
};

// Goes from position to descriptor to member ID, because GetDocumentation looks functions up by
// ID. The index counts the interface's own functions: 0 is DoStep for ICustomBuildStep, not
// QueryInterface.
std::wstring FunctionName(ITypeInfo* info, UINT index) {
  FUNCDESC* desc = nullptr;
  EXPECT_EQ(info->GetFuncDesc(index, &desc), S_OK);
  if (!desc) return L"";
  BSTR name = nullptr;
  EXPECT_EQ(info->GetDocumentation(desc->memid, &name, nullptr, nullptr, nullptr), S_OK);
  // The descriptor belongs to the type info and goes back to it, so memid has to be read before
  // this call.
  info->ReleaseFuncDesc(desc);
  std::wstring result = name ? name : L"";
  SysFreeString(name);
  return result;
}

// Implemented type 0 is the base of an interface but the first listed interface of a coclass, so
// this serves both: it gives IUnknown for IProject and ICustomBuildStep for the coclass. The
// reference may lead into another type library, as it does for IUnknown.
std::wstring BaseName(ITypeInfo* info) {
  HREFTYPE ref = 0;
  EXPECT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
  ITypeInfo* base = nullptr;
  EXPECT_EQ(info->GetRefTypeInfo(ref, &base), S_OK);
  if (!base) return L"";
  BSTR name = nullptr;
  // The result is not checked here; a failure leaves the name null and shows up as an empty string
  // in the caller's comparison.
  base->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
  base->Release();
  std::wstring result = name ? name : L"";
  SysFreeString(name);
  return result;
}

TEST_F(TypeLibTest, LibraryAttributes) {
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, kLibidVelomark));
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  // Locale 0 is language-neutral. It is an attribute of the library itself, separate from the
  // language its resource is filed under, which ResourceLanguageTest checks.
  EXPECT_EQ(attr->lcid, 0u);
  EXPECT_EQ(attr->syskind, SYS_WIN32);
  lib->ReleaseTLibAttr(attr);
  EXPECT_EQ(Documentation(-1),
            std::make_pair(std::wstring(L"VelomarkLib"), std::wstring(L"Velomark 1.0 Type Library")));
  // IUnknown comes from stdole2.tlb, not from a copy of its own.
  ITypeInfo* unknown = nullptr;
  // On the expected failure no type info is handed out, so there is nothing to release.
  EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IUnknown, &unknown), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeLibTest, DoStepHasItsParametersAndHelpString) {
  ITypeInfo* info = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_ICustomBuildStep, &info), S_OK);
  FUNCDESC* desc = nullptr;
  ASSERT_EQ(info->GetFuncDesc(0, &desc), S_OK);
  EXPECT_EQ(desc->cParams, 3);
  // Index 2 is the third parameter, iOutputPage. VT_INT records a C int; a long would appear as
  // VT_I4.
  EXPECT_EQ(desc->lprgelemdescParam[2].tdesc.vt, VT_INT);
  // One slot for the function's own name, which GetNames puts first, and three for the parameters.
  // A count of 4 therefore also shows that no parameter is unnamed.
  BSTR names[4] = {};
  UINT count = 0;
  EXPECT_EQ(info->GetNames(desc->memid, names, 4, &count), S_OK);
  ASSERT_EQ(count, 4u);
  EXPECT_STREQ(names[0], L"DoStep");
  EXPECT_STREQ(names[1], L"pPjt");
  EXPECT_STREQ(names[2], L"pOutput");
  EXPECT_STREQ(names[3], L"iOutputPage");
  for (BSTR name : names) SysFreeString(name);
  BSTR doc = nullptr;
  EXPECT_EQ(info->GetDocumentation(desc->memid, nullptr, &doc, nullptr, nullptr), S_OK);
  EXPECT_STREQ(doc, L"Perform the custom build step on the specified project");
  SysFreeString(doc);
  info->ReleaseFuncDesc(desc);
  info->Release();
}

TEST_F(TypeLibTest, TheCoclassIsCreatableWithTheBuildStepAsDefault) {
  ITypeInfo* info = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kClsidVelomark, &info), S_OK);
  {
    Attributes a(info);
    ASSERT_NE(a.attr, nullptr);
    EXPECT_EQ(a.attr->typekind, TKIND_COCLASS);
    // The flag is missing when a coclass is declared noncreatable.
    EXPECT_TRUE(a.attr->wTypeFlags & TYPEFLAG_FCANCREATE);
    EXPECT_EQ(a.attr->cImplTypes, 1);
    INT flags = 0;
    EXPECT_EQ(info->GetImplTypeFlags(0, &flags), S_OK);
    // The coclass lists a single interface, and the default flag on it is what lets a client that
    // names just the class end up with ICustomBuildStep.
    EXPECT_TRUE(flags & IMPLTYPEFLAG_FDEFAULT);
    EXPECT_EQ(BaseName(info), L"ICustomBuildStep");
    BSTR name = nullptr, doc = nullptr;
    EXPECT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_STREQ(name, L"Velomark");
    EXPECT_STREQ(doc, L"Velomark Class");
    SysFreeString(name);
    SysFreeString(doc);
  }
  info->Release();
}

TEST_F(TypeLibTest, InterfacesHaveTheirIdsHelpStringsAndOperations) {
  struct Expected {
    const IID* iid;  // null: only by name
    const wchar_t* name;
    // Leaves out the three functions inherited from IUnknown, as cFuncs does. IProject's 39 run
    // from index 0 to 38, so SetToolLocStamp is its last function and sits in vtable slot 41,
    // counted from 0.
    UINT functions;
    // Operations the build step calls, at their positions after the three of IUnknown.
    std::vector<std::pair<UINT, const wchar_t*>> called;
  };
  const IID iidProjectManager = {0x50D873AC, 0x4880, 0x47AF, {0xB0, 0x51, 0x14, 0xD1, 0x7C, 0x5F, 0x15, 0xE2}};
  const Expected expected[] = {
      {&IID_ICustomBuildStep, L"ICustomBuildStep", 1, {{0, L"DoStep"}}},
      {&IID_IProject,
       L"IProject",
       39,
       {{0, L"GenCmdLine"},
        {7, L"GetNumNodes"},
        {10, L"GetNode"},
        {22, L"GetProjectDirectory"},
        {25, L"GetSuite"},
        {38, L"SetToolLocStamp"}}},
      {&iidProjectManager, L"IProjectManager", 44, {{0, L"Process"}, {43, L"BuildIsUnderway"}}},
      {&IID_ISuite, L"ISuite", 25, {{0, L"Process"}, {24, L"Unload"}}},
      {nullptr, L"IExtendMenu", 4, {}},
      {nullptr, L"IMenu", 6, {}},
      {nullptr, L"IToolbar", 8, {}},
      {nullptr, L"ITool", 9, {}},
      {nullptr, L"IToolArgs", 13, {}},
      {&IID_IProjectNode, L"IProjectNode", 9, {{0, L"GetLocation"}, {8, L"SetStable"}}},
      {nullptr, L"IProjectDisplay", 17, {}},
      {nullptr, L"ISuiteArgs", 4, {}},
      {&IID_IForum, L"IForum", 13, {{3, L"AppendToPage"}, {12, L"ClearAllPages"}}},
      {nullptr, L"ICallback", 1, {{0, L"DoCallback"}}},
  };
  auto kinds = Kinds();
  for (const auto& e : expected) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(e.name)));
    // Fatal, and placed before the lookup by operator[], which would insert a missing name with a
    // default kind.
    ASSERT_EQ(kinds.count(e.name), 1u);
    EXPECT_EQ(kinds[e.name], TKIND_INTERFACE);
    ITypeInfo* info = nullptr;
    if (e.iid) {
      ASSERT_EQ(lib->GetTypeInfoOfGuid(*e.iid, &info), S_OK);
    } else {
      MEMBERID member = 0;
      // In and out: the room in info and member on the way in, one element each, and the number of
      // matches on the way out.
      USHORT found = 1;
      // FindName takes a writable buffer, so it gets a copy and not the literal.
      std::wstring name = e.name;
      ASSERT_EQ(lib->FindName(name.data(), 0, &info, &member, &found), S_OK);
      ASSERT_EQ(found, 1);
    }
    {
      Attributes a(info);
      ASSERT_NE(a.attr, nullptr);
      EXPECT_EQ(a.attr->cFuncs, e.functions);
      // Masks both flags at once, so either one fails the check: these are plain vtable
      // interfaces, neither dual nor restricted to Automation types.
      EXPECT_EQ(a.attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION), 0);
      EXPECT_EQ(BaseName(info), L"IUnknown");
      BSTR name = nullptr, doc = nullptr;
      EXPECT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
      EXPECT_EQ(std::wstring(name), e.name);
      // Help strings follow the name, so IMenu has to say "IMenu Interface".
      EXPECT_EQ(std::wstring(doc), std::wstring(e.name) + L" Interface");
      SysFreeString(name);
      SysFreeString(doc);
      // Does nothing for entries with an empty list, such as IMenu, which are held to their count,
      // base and names alone.
      for (const auto& [index, function] : e.called) EXPECT_EQ(FunctionName(info, index), function);
    }
    info->Release();
  }
}

TEST_F(TypeLibTest, EnumerationsAndRecords) {
  auto kinds = Kinds();
  for (const wchar_t* alias :
       {L"FileCat", L"PathType", L"VisibleFolderFlag", L"ECLFlag", L"wireHBITMAP", L"wireHWND"}) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(alias)));
    EXPECT_EQ(kinds.count(alias), 1u);
    // If the name is missing, operator[] inserts it with kind 0, which is TKIND_ENUM, so this
    // check fails as well as the count.
    EXPECT_EQ(kinds[alias], TKIND_ALIAS);
  }
  for (const wchar_t* record : {L"_NodeTag", L"_PlatInfo", L"_MENUITEM", L"_TOOLBARCONTROL", L"_userHBITMAP",
                                L"_userBITMAP", L"_RemotableHandle"}) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(record)));
    EXPECT_EQ(kinds.count(record), 1u);
    EXPECT_EQ(kinds[record], TKIND_RECORD);
  }

  // FileCat names an unnamed enumeration with all fourteen values.
  ITypeInfo* alias = nullptr;
  MEMBERID member = 0;
  USHORT found = 1;
  std::wstring name = L"FileCat";
  ASSERT_EQ(lib->FindName(name.data(), 0, &alias, &member, &found), S_OK);
  ASSERT_EQ(found, 1);
  ITypeInfo* enumeration = nullptr;
  {
    Attributes a(alias);
    // A handle to another type exists only under VT_USERDEFINED; for a basic type hreftype would
    // hold nothing to follow, so this has to stop the test first.
    ASSERT_EQ(a.attr->tdescAlias.vt, VT_USERDEFINED);
    ASSERT_EQ(alias->GetRefTypeInfo(a.attr->tdescAlias.hreftype, &enumeration), S_OK);
  }
  // The enumeration holds a reference of its own, so the alias can go before it is used.
  alias->Release();
  {
    Attributes a(enumeration);
    EXPECT_EQ(a.attr->typekind, TKIND_ENUM);
    EXPECT_EQ(a.attr->cVars, 14);
    VARDESC* last = nullptr;
    // The last of 14 constants is at index 13. Position and value are different things here: this
    // constant's value is 3.
    ASSERT_EQ(enumeration->GetVarDesc(13, &last), S_OK);
    EXPECT_EQ(last->lpvarValue->lVal, 3);  // FCAT_NUM_UNFILTERED
    enumeration->ReleaseVarDesc(last);
  }
  enumeration->Release();
}

TEST(VersionResourceTest, NumbersAndStrings) {
  std::string path = DllPath();
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  // VerQueryValueA returns pointers into this block and copies nothing, so it has to outlive every
  // value read below.
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  // The mask declares which flag bits are valid, so zero here states that the file is no debug,
  // prerelease or patched build.
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  WORD* translation = nullptr;
  ASSERT_TRUE(
      VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  // The length is in bytes: 4 make exactly one pair of language and code page.
  ASSERT_EQ(length, 4u);
  // The pair, 0x0409 for U.S. English and 0x04E4 for code page 1252, also spells the block name
  // 040904E4 in the string queries below; changing one means changing the other.
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04E4);

  const std::pair<const char*, const char*> strings[] = {
      {"InternalName", "Velomark.dll"}, {"OriginalFilename", "Velomark.dll"},   {"FileVersion", "1.0.0.1"},
      {"ProductVersion", "1.0.0.1"},    {"CompanyName", VELOMARK_COMPANY_NAME}, {"LegalCopyright", VELOMARK_COPYRIGHT}};
  for (const auto& [key, value] : strings) {
    char* text = nullptr;
    std::string query = std::string("\\StringFileInfo\\040904E4\\") + key;
    ASSERT_TRUE(VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&text), &length)) << key;
    EXPECT_STREQ(text, value);
  }
}

TEST(ResourceLanguageTest, ScriptsAndTypeLibraryAreEnglishUnitedStates) {
  // Mapped as data, the DLL runs no DllMain and loads no imports, yet its resources can be
  // searched.
  HMODULE module = LoadLibraryExA(DllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  const WORD english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  // 101 and 103 are the values of kAppIdScript and kClassScript in com/server_registration.h;
  // renumbering them there has to be matched here.
  EXPECT_NE(FindResourceExA(module, "REGISTRY", MAKEINTRESOURCEA(101), english), nullptr);
  EXPECT_NE(FindResourceExA(module, "REGISTRY", MAKEINTRESOURCEA(103), english), nullptr);
  EXPECT_NE(FindResourceExA(module, "TYPELIB", MAKEINTRESOURCEA(1), english), nullptr);
  EXPECT_NE(FindResourceExA(module, MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1), english), nullptr);  // RT_VERSION
  FreeLibrary(module);
}

}  // namespace
}  // namespace velomark::testing
