// Self-registration: the order of the steps and what each failure leaves, the library's own two
// scripts run against a registry in memory, and the path rules.
#include "com/server_registration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/memory_registry.h"

namespace velomark::com {
namespace {

using testing::MemoryRegistry;

constexpr wchar_t kClsidKey[] = L"CLSID\\{08FC8DA9-C193-4FD5-9F84-374B6EA672B9}";
// The apostrophe matters: it would end a quoted script string early if ScriptReplacements did not
// double it.
constexpr wchar_t kModule[] = L"C:\\Program Files\\O'Neil's tools\\Velomark.dll";

// A script resource as the library carries it: 8-bit text.
std::wstring ReadScript(const char* name) {
  std::ifstream in(std::string(VELOMARK_RESOURCES_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each byte becomes one wide character, with no code page conversion.
  return std::wstring(bytes.begin(), bytes.end());
}

// The library's steps with the scripts applied to a registry in memory and a type library that
// only records whether it is registered.
class MemorySteps final : public RegistrationSteps {
 public:
  // The call is logged before the script runs, so a step that fails still appears in calls. An ID
  // other than kAppIdScript is taken for the class script.
  HRESULT RunRegistryScript(unsigned resourceId, ScriptDirection direction) override {
    calls.push_back((resourceId == kAppIdScript ? L"101" : L"103") +
                    std::wstring(direction == ScriptDirection::kRegister ? L"+" : L"-"));
    std::wstring text = ReadScript(resourceId == kAppIdScript ? "AppID.rgs" : "Velomark.rgs");
    return RunScript(text, ScriptReplacements(kModule), direction, registry);
  }
  HRESULT RegisterTypeLibrary() override {
    calls.push_back(L"tlb+");
    // A failing result leaves the flag alone, so a test can tell a refused call from a completed
    // one.
    if (SUCCEEDED(typeLibraryResult)) typeLibraryRegistered = true;
    return typeLibraryResult;
  }
  HRESULT UnregisterTypeLibrary() override {
    calls.push_back(L"tlb-");
    if (SUCCEEDED(typeLibraryResult)) typeLibraryRegistered = false;
    return typeLibraryResult;
  }

  MemoryRegistry registry;
  // Both type library calls return this. A test that wants only unregistration to fail must set it
  // after RegisterServer has succeeded.
  HRESULT typeLibraryResult = S_OK;
  bool typeLibraryRegistered = false;
  std::vector<std::wstring> calls;
};

TEST(ServerRegistrationTest, RegistersExactlyTheEntriesOfBothScripts) {
  MemorySteps steps;
  ASSERT_EQ(RegisterServer(steps), S_OK);
  EXPECT_EQ(steps.calls, (std::vector<std::wstring>{L"101+", L"103+", L"tlb+"}));
  EXPECT_TRUE(steps.typeLibraryRegistered);
  // The whole registry is compared, so an extra entry fails the test just as a missing one does.
  // In the dump a value follows its key as [name]=data, with empty brackets for the unnamed value.
  // The path shows a single apostrophe again: the doubling exists only inside the script text.
  EXPECT_EQ(steps.registry.Dump(),
            L"AppID\n"
            L"AppID\\Velomark.DLL\n"
            L"AppID\\Velomark.DLL\\[AppID]={BBAD11F5-ECEB-4B6D-85E6-32D122C9680D}\n"
            L"AppID\\{BBAD11F5-ECEB-4B6D-85E6-32D122C9680D}\n"
            L"AppID\\{BBAD11F5-ECEB-4B6D-85E6-32D122C9680D}\\[]=Velomark\n"
            L"CLSID\n"
            L"CLSID\\{08FC8DA9-C193-4FD5-9F84-374B6EA672B9}\n"
            L"CLSID\\{08FC8DA9-C193-4FD5-9F84-374B6EA672B9}\\[]=Velomark Class\n"
            L"CLSID\\{08FC8DA9-C193-4FD5-9F84-374B6EA672B9}\\[AppID]={BBAD11F5-ECEB-4B6D-85E6-32D122C9680D}\n"
            L"CLSID\\{08FC8DA9-C193-4FD5-9F84-374B6EA672B9}\\InprocServer32\n"
            L"CLSID\\{08FC8DA9-C193-4FD5-9F84-374B6EA672B9}\\InprocServer32\\[]=C:\\Program Files\\O'Neil's "
            L"tools\\Velomark.dll\n"
            L"CLSID\\{08FC8DA9-C193-4FD5-9F84-374B6EA672B9}\\InprocServer32\\[ThreadingModel]=Apartment\n"
            L"CLSID\\{08FC8DA9-C193-4FD5-9F84-374B6EA672B9}\\ProgID\n"
            L"CLSID\\{08FC8DA9-C193-4FD5-9F84-374B6EA672B9}\\ProgID\\[]=Velomark.Velomark.1\n"
            L"CLSID\\{08FC8DA9-C193-4FD5-9F84-374B6EA672B9}\\TypeLib\n"
            L"CLSID\\{08FC8DA9-C193-4FD5-9F84-374B6EA672B9}\\TypeLib\\[]={9EEB8B85-1403-4D78-B46A-70D232407B25}\n"
            L"CLSID\\{08FC8DA9-C193-4FD5-9F84-374B6EA672B9}\\VersionIndependentProgID\n"
            L"CLSID\\{08FC8DA9-C193-4FD5-9F84-374B6EA672B9}\\VersionIndependentProgID\\[]=Velomark.Velomark\n"
            L"Velomark.Velomark\n"
            L"Velomark.Velomark\\[]=Velomark Class\n"
            L"Velomark.Velomark\\CLSID\n"
            L"Velomark.Velomark\\CLSID\\[]={08FC8DA9-C193-4FD5-9F84-374B6EA672B9}\n"
            L"Velomark.Velomark\\CurVer\n"
            L"Velomark.Velomark\\CurVer\\[]=Velomark.Velomark.1\n"
            L"Velomark.Velomark.1\n"
            L"Velomark.Velomark.1\\[]=Velomark Class\n"
            L"Velomark.Velomark.1\\CLSID\n"
            L"Velomark.Velomark.1\\CLSID\\[]={08FC8DA9-C193-4FD5-9F84-374B6EA672B9}\n");
}

TEST(ServerRegistrationTest, RegisteringAgainClearsTheClassKeyAndUnregisteringKeepsOnlyTheSharedKeys) {
  MemorySteps steps;
  // A foreign class under the shared CLSID key shows that neither registering nor unregistering
  // reaches beyond the component's own key.
  steps.registry.Put(L"CLSID\\{00000000-0000-0000-0000-000000000001}", L"", L"another class");
  ASSERT_EQ(RegisterServer(steps), S_OK);
  std::wstring once = steps.registry.Dump();
  // Leftovers under the class key, one nested subkey and one named value, must both vanish when
  // the class is registered again; otherwise the dump would differ from the first one.
  steps.registry.Put(std::wstring(kClsidKey) + L"\\Extra\\Deeper", L"", L"stale");
  steps.registry.Put(kClsidKey, L"Stale", L"value");
  ASSERT_EQ(RegisterServer(steps), S_OK);
  EXPECT_EQ(steps.registry.Dump(), once);

  // Two registrations have logged their steps by now; without clearing, the comparison below would
  // see those too.
  steps.calls.clear();
  ASSERT_EQ(UnregisterServer(steps), S_OK);
  EXPECT_EQ(steps.calls, (std::vector<std::wstring>{L"103-", L"tlb-", L"101-"}));
  EXPECT_FALSE(steps.typeLibraryRegistered);
  EXPECT_EQ(steps.registry.Dump(),
            L"AppID\n"
            L"CLSID\n"
            L"CLSID\\{00000000-0000-0000-0000-000000000001}\n"
            L"CLSID\\{00000000-0000-0000-0000-000000000001}\\[]=another class\n");
  // Nothing registered: the scripts find nothing to remove and that is no error.
  EXPECT_EQ(UnregisterServer(steps), S_OK);
}

TEST(ServerRegistrationTest, AFailingStepEndsRegistrationAndLeavesWhatEarlierStepsWrote) {
  {
    SCOPED_TRACE("class script fails");
    MemorySteps steps;
    // The failure comes inside the class script, after the application ID script has finished.
    // Error 5 comes back as 0x80070005, the code in the low 16 bits.
    steps.registry.Fail(MemoryRegistry::Op::kSet, std::wstring(kClsidKey) + L"\\TypeLib", 5);
    EXPECT_EQ(RegisterServer(steps), static_cast<HRESULT>(0x80070005));
    EXPECT_EQ(steps.calls, (std::vector<std::wstring>{L"101+", L"103+"}));
    EXPECT_FALSE(steps.typeLibraryRegistered);
    EXPECT_TRUE(steps.registry.HasKey(L"AppID\\Velomark.DLL"));
    // The failed script leaves neither its class key nor the versioned program ID key, whereas the
    // entries of the completed script before it remain.
    EXPECT_FALSE(steps.registry.HasKey(kClsidKey));
    EXPECT_FALSE(steps.registry.HasKey(L"Velomark.Velomark.1"));
  }
  {
    SCOPED_TRACE("application ID script fails");
    MemorySteps steps;
    // This fails in the very first step, so neither the class script nor the type library is
    // tried. The parent AppID key is still left behind.
    steps.registry.Fail(MemoryRegistry::Op::kOpenOrCreate, L"AppID\\Velomark.DLL", 5);
    EXPECT_EQ(RegisterServer(steps), static_cast<HRESULT>(0x80070005));
    EXPECT_EQ(steps.calls, (std::vector<std::wstring>{L"101+"}));
    EXPECT_EQ(steps.registry.Dump(), L"AppID\n");
  }
  {
    SCOPED_TRACE("type library fails");
    MemorySteps steps;
    // The type library comes last, so both scripts have already been applied and their entries
    // stay when it fails.
    steps.typeLibraryResult = static_cast<HRESULT>(0x80029C4A);
    EXPECT_EQ(RegisterServer(steps), static_cast<HRESULT>(0x80029C4A));
    EXPECT_TRUE(steps.registry.HasKey(std::wstring(kClsidKey) + L"\\InprocServer32"));
    EXPECT_TRUE(steps.registry.HasKey(L"AppID\\Velomark.DLL"));
  }
}

TEST(ServerRegistrationTest, AFailingStepEndsUnregistration) {
  {
    SCOPED_TRACE("class script fails");
    MemorySteps steps;
    ASSERT_EQ(RegisterServer(steps), S_OK);
    // A subkey the class script does not name makes unregistering fail, although registering again
    // clears such extras. The type library and the application ID entries are then untouched.
    steps.registry.Put(std::wstring(kClsidKey) + L"\\Unlisted", L"", L"");
    steps.calls.clear();
    EXPECT_EQ(UnregisterServer(steps), static_cast<HRESULT>(0x80070005));
    EXPECT_EQ(steps.calls, (std::vector<std::wstring>{L"103-"}));
    EXPECT_TRUE(steps.typeLibraryRegistered);
    EXPECT_TRUE(steps.registry.HasKey(L"AppID\\Velomark.DLL"));
  }
  {
    SCOPED_TRACE("type library fails");
    MemorySteps steps;
    ASSERT_EQ(RegisterServer(steps), S_OK);
    // Set only now, because the registration above needs the type library call to succeed.
    steps.typeLibraryResult = static_cast<HRESULT>(0x8002801D);
    steps.calls.clear();
    EXPECT_EQ(UnregisterServer(steps), static_cast<HRESULT>(0x8002801D));
    EXPECT_EQ(steps.calls, (std::vector<std::wstring>{L"103-", L"tlb-"}));
    // The class script ran before the failing step, so its key is gone for good, while the
    // application ID script was not reached.
    EXPECT_FALSE(steps.registry.HasKey(kClsidKey));
    EXPECT_TRUE(steps.registry.HasKey(L"AppID\\Velomark.DLL"));
  }
  {
    SCOPED_TRACE("application ID script fails");
    MemorySteps steps;
    ASSERT_EQ(RegisterServer(steps), S_OK);
    // The last step fails, by which time the type library is already unregistered and is not put
    // back.
    steps.registry.Fail(MemoryRegistry::Op::kDeleteKey, L"AppID\\Velomark.DLL", 5);
    EXPECT_EQ(UnregisterServer(steps), static_cast<HRESULT>(0x80070005));
    EXPECT_FALSE(steps.typeLibraryRegistered);
  }
}

TEST(ServerRegistrationTest, ModulePathLengths) {
  EXPECT_EQ(ModulePathResult(40, 0), S_OK);
  // 259 characters and the terminator fill the 260 exactly, so this is the longest usable length.
  EXPECT_EQ(ModulePathResult(259, 0), S_OK);
  EXPECT_EQ(ModulePathResult(260, 122), static_cast<HRESULT>(0x8007007A));
  // The length alone decides that the path was cut off: the result is the same whether the last
  // error is 122 (0x7A) or 0.
  EXPECT_EQ(ModulePathResult(260, 0), static_cast<HRESULT>(0x8007007A));
  EXPECT_EQ(ModulePathResult(0, 126), static_cast<HRESULT>(0x8007007E));
  // A zero length with no error code must still be a failure, hence E_FAIL.
  EXPECT_EQ(ModulePathResult(0, 0), E_FAIL);
}

TEST(ServerRegistrationTest, TypeLibraryPaths) {
  struct Case {
    const wchar_t* path;
    const wchar_t* helpDirectory;
    const wchar_t* typeLibraryFile;
  };
  // The cases cover a plain path, a dot only in the directory, two dots in the name (only the last
  // extension is replaced), a drive with no slash, and a bare file name with no directory.
  const Case cases[] = {
      {L"C:\\Tools\\Velomark.dll", L"C:\\Tools\\", L"C:\\Tools\\Velomark.tlb"},
      {L"C:\\Tools.d\\Velomark", L"C:\\Tools.d\\", L"C:\\Tools.d\\Velomark.tlb"},
      {L"C:/Tools/a.b.dll", L"C:/Tools/", L"C:/Tools/a.b.tlb"},
      {L"C:Velomark.dll", L"C:", L"C:Velomark.tlb"},
      {L"Velomark.dll", L"", L"Velomark.tlb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.path)));
    EXPECT_EQ(HelpDirectory(c.path), c.helpDirectory);
    std::wstring file;
    ASSERT_TRUE(TypeLibraryFilePath(c.path, &file));
    EXPECT_EQ(file, c.typeLibraryFile);
  }
  std::wstring file = L"unchanged";
  // 3 + 252 + 4 makes 259 characters, the longest result that leaves room for the terminator.
  EXPECT_TRUE(TypeLibraryFilePath(L"C:\\" + std::wstring(252, L'x') + L".dll", &file));  // 259 characters
  EXPECT_FALSE(TypeLibraryFilePath(L"C:\\" + std::wstring(253, L'x') + L".dll", &file));
  // The input has only 256 characters and would fit, but with no extension to replace, the
  // appended .tlb brings it to 260.
  EXPECT_FALSE(TypeLibraryFilePath(L"C:\\" + std::wstring(253, L'x'), &file));
  // The value from the one successful call is still there, so the two failures did not write to
  // the output.
  EXPECT_EQ(file, L"C:\\" + std::wstring(252, L'x') + L".tlb");
}

}  // namespace
}  // namespace velomark::com
