// Velomark.dll registered as an installer does it (regsvr32), every entry read back from the
// registry, the component created through COM for a real build step, and unregistration.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "host/host.h"
#include "testing/dll_testing.h"
#include "testing/fake_host.h"
#include "testing/temp_dir.h"

namespace velomark::testing {
namespace {

// Runs regsvr32 on the built library as a separate process and reads the result from
// HKEY_CLASSES_ROOT with plain registry calls, independent of the code that wrote it. The fixture
// registers the library before each test, and the tests then compare the entries, plant stale
// ones, create the component through COM or unregister. They change the real registry of the
// machine, so they need an account that may write there. No step after a test undoes the
// registration.
constexpr wchar_t kClassKey[] = L"CLSID\\{08FC8DA9-C193-4FD5-9F84-374B6EA672B9}";
constexpr wchar_t kTypeLibKey[] = L"TypeLib\\{9EEB8B85-1403-4D78-B46A-70D232407B25}\\1.0";
constexpr wchar_t kAppId[] = L"{BBAD11F5-ECEB-4B6D-85E6-32D122C9680D}";

// False stands for any failure to open the key, denied access included, not just for a missing
// key.
bool KeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A string value; "" names the default value.
std::optional<std::wstring> Value(const std::wstring& path, const std::wstring& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  wchar_t data[1024] = {};
  // One character is held back from the size passed in. The buffer starts zeroed, so the text ends
  // in a zero even if the stored data has none. Longer data makes the query fail and gives
  // nullopt.
  DWORD size = sizeof data - sizeof(wchar_t);
  DWORD type = 0;
  LONG error = RegQueryValueExW(key, name.empty() ? nullptr : name.c_str(), nullptr, &type,
                                reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  // A value of another type counts as missing, so an entry written with the wrong type fails the
  // test too.
  if (error != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return std::wstring(data);
}

void PutKey(const std::wstring& path, const wchar_t* name, const wchar_t* value) {
  HKEY key = nullptr;
  // Missing parent keys are created as well, so one call with Extra\Deeper makes both levels. A
  // failed assertion leaves this helper, not the test that called it.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes the terminating zero: "stale" takes (5 + 1) * 2 = 12.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                 static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// Runs the system's registration tool on a library; its exit code.
DWORD Regsvr32(const std::string& dll, bool unregister = false) {
  // The path is quoted because it may contain spaces. The /s switch suppresses the message boxes,
  // which would otherwise block the endless wait below.
  std::string command = std::string("regsvr32.exe /s ") + (unregister ? "/u " : "") + "\"" + dll + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return static_cast<DWORD>(-1);
  WaitForSingleObject(process.hProcess, INFINITE);
  // The code stays at -1 if it cannot be read, the same result as for a process that did not
  // start, so 0 means that the tool ran and succeeded.
  DWORD code = static_cast<DWORD>(-1);
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// Each byte becomes one character, which is right for ASCII paths alone.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring Lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

struct Entry {
  std::wstring key;
  const wchar_t* name;  // "" for the default value, nullptr for a key without a value to check
  std::wstring value;
};

// Every entry of the two registry scripts, for the library at `dll`.
std::vector<Entry> ScriptEntries(const std::wstring& dll) {
  const std::wstring appIdKey = std::wstring(L"AppID\\") + kAppId;
  const std::wstring classKey = kClassKey;
  // The expected entries are written out instead of being taken from the scripts, so a change to a
  // script must be repeated here. The InprocServer32 path is the one entry that depends on where
  // the library lies.
  return {
      {appIdKey, L"", L"Velomark"},
      {L"AppID\\Velomark.DLL", L"AppID", kAppId},
      {L"Velomark.Velomark.1", L"", L"Velomark Class"},
      {L"Velomark.Velomark.1\\CLSID", L"", L"{08FC8DA9-C193-4FD5-9F84-374B6EA672B9}"},
      {L"Velomark.Velomark", L"", L"Velomark Class"},
      {L"Velomark.Velomark\\CLSID", L"", L"{08FC8DA9-C193-4FD5-9F84-374B6EA672B9}"},
      {L"Velomark.Velomark\\CurVer", L"", L"Velomark.Velomark.1"},
      {classKey, L"", L"Velomark Class"},
      {classKey + L"\\ProgID", L"", L"Velomark.Velomark.1"},
      {classKey + L"\\VersionIndependentProgID", L"", L"Velomark.Velomark"},
      {classKey + L"\\InprocServer32", L"", dll},
      {classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {classKey, L"AppID", kAppId},
      {classKey + L"\\TypeLib", L"", L"{9EEB8B85-1403-4D78-B46A-70D232407B25}"},
  };
}

void ExpectRegisteredAt(const std::wstring& dll) {
  for (const auto& e : ScriptEntries(dll)) {
    SCOPED_TRACE(::testing::PrintToString(e.key + L" [" + e.name + L"]"));
    auto value = Value(e.key, e.name);
    // Needed before the dereference below. It ends this helper at the first missing entry, while
    // the calling test goes on.
    ASSERT_TRUE(value.has_value());
    // Paths as the system reports them may differ in case only.
    EXPECT_EQ(Lower(*value), Lower(e.value));
  }
  // The type library is registered by a system call and not by a script, so its entries are
  // checked apart from the list.
  auto path = Value(std::wstring(kTypeLibKey) + L"\\0\\win32", L"");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(Lower(*path), Lower(dll));
  auto helpDirectory = Value(std::wstring(kTypeLibKey) + L"\\HELPDIR", L"");
  ASSERT_TRUE(helpDirectory.has_value());
  // The help directory is the library's folder with its trailing backslash: C:\a\Velomark.dll
  // gives C:\a\.
  EXPECT_EQ(Lower(*helpDirectory), Lower(dll.substr(0, dll.rfind(L'\\') + 1)));
}

class RegistrationTest : public ::testing::Test {
 protected:
  // If registration fails here, the test body is skipped.
  void SetUp() override { ASSERT_EQ(Regsvr32(DllPath()), 0u); }
};

TEST_F(RegistrationTest, WritesEveryScriptEntryAndTheTypeLibrary) { ExpectRegisteredAt(WideDllPath()); }

TEST_F(RegistrationTest, APathWithAQuoteIsStoredUnchanged) {
  TempDir dir;
  // A quote ends a string in the script language, so the path has to be doubled on its way into
  // the script and read back with a single quote.
  std::filesystem::path folder = dir.path() / "it's here";
  std::filesystem::create_directory(folder);
  std::filesystem::path copy = folder / "Velomark.dll";
  std::filesystem::copy_file(DllPath(), copy);
  std::string copyPath = std::filesystem::absolute(copy).string();
  ASSERT_EQ(Regsvr32(copyPath), 0u);
  ExpectRegisteredAt(Wide(copyPath));
  // Points the registry back at the built library, so that no entry keeps the path of the
  // temporary copy.
  ASSERT_EQ(Regsvr32(DllPath()), 0u);
}

TEST_F(RegistrationTest, RegisteringAgainLeavesOnlyTheListedEntriesUnderTheClassKey) {
  // Two levels are planted because Windows refuses to delete a key that has subkeys. Clearing the
  // class key therefore has to work from the bottom up.
  PutKey(std::wstring(kClassKey) + L"\\Extra\\Deeper", L"Old", L"stale");
  PutKey(kClassKey, L"Stale", L"stale");
  ASSERT_EQ(Regsvr32(DllPath()), 0u);
  EXPECT_FALSE(KeyExists(std::wstring(kClassKey) + L"\\Extra"));
  EXPECT_FALSE(Value(kClassKey, L"Stale").has_value());
  ExpectRegisteredAt(WideDllPath());
}

TEST_F(RegistrationTest, TheComponentRunsABuildStepThroughCom) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ICustomBuildStep* step = nullptr;
  // COM finds the library through the InprocServer32 entry, so success shows that the registered
  // path and class id lead to a working class factory.
  ASSERT_EQ(CoCreateInstance(kClsidVelomark, nullptr, CLSCTX_INPROC_SERVER, IID_ICustomBuildStep,
                             reinterpret_cast<void**>(&step)),
            S_OK);
  {
    // The inner block destroys the directory and the fakes before COM is shut down. The step is
    // released inside it too, since CoUninitialize may unload the library that holds its code.
    TempDir dir;
    WriteFile(dir.file("main.c"), "__TRACE(5);");
    FakeProject project;
    project.directory = Widen(dir.dir());
    project.AddSource(L"main.c");
    FakeForum forum;
    EXPECT_EQ(step->DoStep(&project, &forum, 1), S_OK);
    EXPECT_EQ(ReadFile(dir.file("main.c")), "__TRACE(0x40);");
    // The source is rewritten in place, and the text from before the step must be in the .bak
    // file.
    EXPECT_EQ(ReadFile(dir.file("main.c.bak")), "__TRACE(5);");
    ASSERT_FALSE(forum.texts.empty());
    EXPECT_EQ(forum.texts[0].text, "Trace is enabled; scanning project files for __TRACE and __LOG statements.\n");
    EXPECT_NE(forum.All().find("Found __TRACE or __LOG statements in " + dir.file("main.c") + ".\n"),
              std::string::npos);
    EXPECT_TRUE(project.AllReleased());
    // Zero means that the test held the last reference. The forum's count is read after this, so a
    // reference kept until the step's destruction would count as returned.
    EXPECT_EQ(step->Release(), 0u);
    EXPECT_EQ(forum.m_cRef, 0);
  }
  CoUninitialize();
}

TEST_F(RegistrationTest, UnregisteringRemovesEveryListedEntryButTheSharedKeys) {
  ASSERT_EQ(Regsvr32(DllPath(), true), 0u);
  for (const auto& e : ScriptEntries(WideDllPath())) {
    SCOPED_TRACE(::testing::PrintToString(e.key + L" [" + e.name + L"]"));
    // Checks the key and not the value, which is stricter: a key that is left without its values
    // fails as well.
    EXPECT_FALSE(KeyExists(e.key));
  }
  EXPECT_FALSE(KeyExists(L"AppID\\Velomark.DLL"));
  EXPECT_FALSE(KeyExists(kTypeLibKey));
  // Other COM servers keep their entries under these two keys, so they must outlive this
  // component.
  EXPECT_TRUE(KeyExists(L"AppID"));
  EXPECT_TRUE(KeyExists(L"CLSID"));
  // Nothing left to remove is no error for the scripts; the type library's own result decides.
  Regsvr32(DllPath(), true);
  EXPECT_FALSE(KeyExists(kClassKey));
}

}  // namespace
}  // namespace velomark::testing
