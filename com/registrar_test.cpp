// The registry script language and its interpreter, against a registry in memory.
#include "com/registrar.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/memory_registry.h"

namespace velomark::com {
namespace {

using testing::MemoryRegistry;
using Op = MemoryRegistry::Op;

// Runs registry scripts in both directions through RunScript against a MemoryRegistry, then
// compares the whole dump, or single keys and values, with what should be left. Several tests
// share one sample script, so a change to it alters the expected dumps as well. State from before
// the run is planted with Put, and failures are armed with Fail for one operation on one path. A
// script that is refused as malformed or too deep must leave the store empty.
HRESULT Register(MemoryRegistry& registry, const std::wstring& text, const Replacements& replacements = {}) {
  return RunScript(text, replacements, ScriptDirection::kRegister, registry);
}

HRESULT Unregister(MemoryRegistry& registry, const std::wstring& text, const Replacements& replacements = {}) {
  return RunScript(text, replacements, ScriptDirection::kUnregister, registry);
}

constexpr wchar_t kSample[] =
    LR"(
hkcr
{
  NoRemove Shared
  {
    'It''s {here}' = s 'Quoted ''name'''
    {
      VAL 'Named Value' = S 'one'
      Inner
    }
    val Flag = s 'on'
  }
  ForceRemove {1234-ABCD} = s 'Fresh'
  {
    Sub = s ''
  }
}
HKEY_CLASSES_ROOT { Second = s 'two' }
)";

TEST(RegistrarTest, RegistersEveryKeyAndValueOfTheScript) {
  MemoryRegistry registry;
  ASSERT_EQ(Register(registry, kSample), S_OK);
  // The dump is sorted, not in script order: Second comes first although its block is last. A name
  // in brackets is a value, with [] for the default one. Inner has no [] line because the script
  // gives it no data, while Sub has an empty one from s ''.
  EXPECT_EQ(registry.Dump(),
            L"Second\n"
            L"Second\\[]=two\n"
            L"Shared\n"
            L"Shared\\[Flag]=on\n"
            L"Shared\\It's {here}\n"
            L"Shared\\It's {here}\\[]=Quoted 'name'\n"
            L"Shared\\It's {here}\\[Named Value]=one\n"
            L"Shared\\It's {here}\\Inner\n"
            L"{1234-ABCD}\n"
            L"{1234-ABCD}\\[]=Fresh\n"
            L"{1234-ABCD}\\Sub\n"
            L"{1234-ABCD}\\Sub\\[]=\n");
  // Registering again changes nothing.
  std::wstring once = registry.Dump();
  // The second run meets an existing {1234-ABCD}, so ForceRemove has to delete it and its subkey
  // before both are written again.
  ASSERT_EQ(Register(registry, kSample), S_OK);
  EXPECT_EQ(registry.Dump(), once);
}

TEST(RegistrarTest, UnregisterRemovesListedEntriesButKeepsNoRemoveKeys) {
  MemoryRegistry registry;
  // This subkey is not in the script. It would be lost if Shared were removed as a tree.
  registry.Put(L"Shared\\Other", L"", L"someone else's");
  ASSERT_EQ(Register(registry, kSample), S_OK);
  // An unlisted value does not keep its key from being deleted, unlike an unlisted subkey.
  registry.Put(L"{1234-ABCD}", L"Unlisted", L"goes with its key");
  ASSERT_EQ(Unregister(registry, kSample), S_OK);
  // NoRemove protects the key but not its listed values: Shared stays, its Flag is gone.
  EXPECT_EQ(registry.Dump(),
            L"Shared\n"
            L"Shared\\Other\n"
            L"Shared\\Other\\[]=someone else's\n");
}

TEST(RegistrarTest, ForceRemoveClearsAnEarlierRegistrationOnlyUnderItsKey) {
  MemoryRegistry registry;
  registry.Put(L"{1234-ABCD}\\Stale\\Deeper", L"Old", L"x");
  registry.Put(L"{1234-ABCD}", L"OldValue", L"x");
  registry.Put(L"Shared\\Kept", L"", L"y");
  ASSERT_EQ(Register(registry, kSample), S_OK);
  EXPECT_FALSE(registry.HasKey(L"{1234-ABCD}\\Stale"));
  EXPECT_EQ(registry.Value(L"{1234-ABCD}", L"OldValue"), nullptr);
  // The path is in lower case on purpose: key lookup ignores case, as in the Windows registry.
  EXPECT_TRUE(registry.HasKey(L"{1234-abcd}\\sub"));
  EXPECT_TRUE(registry.HasKey(L"Shared\\Kept"));
}

TEST(RegistrarTest, UnregisterSkipsMissingKeysAndValues) {
  MemoryRegistry registry;
  EXPECT_EQ(Unregister(registry, kSample), S_OK);
  EXPECT_EQ(registry.Dump(), L"");

  registry.Put(L"Shared\\It's {here}", L"", L"");  // present, but without its value and subkey
  registry.Put(L"Second", L"", L"");
  // Named Value and Inner are missing under a key that does exist, which is a different path from
  // the empty registry above. Both are skipped and their key is still deleted.
  EXPECT_EQ(Unregister(registry, kSample), S_OK);
  EXPECT_EQ(registry.Dump(), L"Shared\n");
}

TEST(RegistrarTest, UnregisterStopsAtAKeyThatCannotBeDeleted) {
  MemoryRegistry registry;
  ASSERT_EQ(Register(registry, kSample), S_OK);
  registry.Put(L"{1234-ABCD}\\Unlisted", L"", L"");
  // Listed keys are deleted singly, not as trees, so the unlisted subkey makes the deletion fail.
  // 0x80070005 is Win32 error 5, access denied, as an HRESULT.
  EXPECT_EQ(Unregister(registry, kSample), static_cast<HRESULT>(0x80070005));
  // Its listed subkey went; it and the keys behind it stay.
  EXPECT_FALSE(registry.HasKey(L"{1234-ABCD}\\Sub"));
  EXPECT_TRUE(registry.HasKey(L"{1234-ABCD}\\Unlisted"));
  // Second belongs to the later root block. Its survival shows that the run ends at the first
  // error instead of going on with the rest.
  EXPECT_TRUE(registry.HasKey(L"Second"));

  MemoryRegistry failing;
  ASSERT_EQ(Register(failing, kSample), S_OK);
  // The code 1234 must come back wrapped as an HRESULT, so the store's own error is passed on and
  // not replaced by a general one.
  failing.Fail(Op::kDeleteValue, L"Shared", 1234);
  EXPECT_EQ(Unregister(failing, kSample), HresultFromWin32(1234));
  EXPECT_TRUE(failing.HasKey(L"Second"));
}

TEST(RegistrarTest, AFailedRegistrationRemovesWhatTheScriptWrote) {
  struct Case {
    Op op;
    const wchar_t* path;
  };
  const Case cases[] = {
      {Op::kSet, L"Second"},  // the last step
      {Op::kOpenOrCreate, L"Shared\\It's {here}\\Inner"},
      {Op::kDeleteTree, L"{1234-ABCD}"},
      {Op::kExists, L"{1234-ABCD}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.path)));
    MemoryRegistry registry;
    registry.Put(L"Shared\\Other", L"", L"before");
    registry.Put(L"{1234-ABCD}", L"", L"before");  // so that ForceRemove has something to delete
    registry.Fail(c.op, c.path, 5);
    EXPECT_EQ(Register(registry, kSample), static_cast<HRESULT>(0x80070005));
    EXPECT_FALSE(registry.HasKey(L"Shared\\It's {here}"));
    EXPECT_EQ(registry.Value(L"Shared", L"Flag"), nullptr);
    EXPECT_FALSE(registry.HasKey(L"Second"));
    EXPECT_EQ(*registry.Value(L"Shared\\Other", L""), L"before");
  }
}

TEST(RegistrarTest, MalformedTextIsAnErrorAndWritesNothing) {
  const wchar_t* const texts[] = {
      L"HKCR { Key",                         // unclosed block
      L"HKCR { Key = s 'open }",             // unterminated string
      L"HKCR { Key } }",                     // stray close
      L"Key = s 'x'",                        // no root
      L"HKLM { Key }",                       // another root
      L"HKCR Key",                           // root without block
      L"HKCR { val Name = s 'x' }",          // value without a key
      L"HKCR { Key { val = s 'x' } }",       // value without a name
      L"HKCR { Key { val '' = s 'x' } }",    // empty value name
      L"HKCR { Key = 'x' }",                 // no type
      L"HKCR { Key = d '1' }",               // unsupported type
      L"HKCR { Key = s x }",                 // unquoted data
      L"HKCR { Key = s }",                   // no data
      L"HKCR { Delete Key }",                // delete while registering
      L"HKCR { 'A\\B' }",                    // a path in a key name
      L"HKCR { '' }",                        // empty key name
      L"HKCR { Key=s 'x' }",                 // "=" inside a word
      L"HKCR { Ke'y' }",                     // quote inside a word
      L"HKCR { NoRemove }",                  // flag without a key
      L"HKCR { NoRemove ForceRemove Key }",  // two flags
      L"HKCR { Key { } ",                    // unclosed root
  };
  for (const wchar_t* text : texts) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(text)));
    MemoryRegistry registry;
    EXPECT_EQ(Register(registry, text), kScriptSyntaxError);
    EXPECT_EQ(Unregister(registry, text), kScriptSyntaxError);
    EXPECT_EQ(registry.Dump(), L"");
  }
}

TEST(RegistrarTest, NestingBeyondAnyRealScriptIsRefused) {
  // The braces balance, so depth alone can be the reason for the refusal. Without a limit, a
  // parser that recurses once per block could exhaust the stack here.
  std::wstring deep = L"HKCR {";
  for (int i = 0; i < 100000; ++i) deep += L" K {";
  for (int i = 0; i < 100000; ++i) deep += L" }";
  deep += L" }";
  MemoryRegistry registry;
  EXPECT_EQ(Register(registry, deep), kScriptSyntaxError);
  EXPECT_EQ(registry.Dump(), L"");

  std::wstring fits = L"HKCR { A { B { C { D } } } }";
  EXPECT_EQ(Register(registry, fits), S_OK);
  EXPECT_TRUE(registry.HasKey(L"A\\B\\C\\D"));
}

TEST(RegistrarTest, EmptyTextDoesNothing) {
  MemoryRegistry registry;
  EXPECT_EQ(Register(registry, L""), S_OK);
  EXPECT_EQ(Register(registry, L" \r\n\t"), S_OK);
  EXPECT_EQ(registry.Dump(), L"");
}

TEST(RegistrarTest, ReplacementsAreMatchedWithoutRegardToCase) {
  // The Module value holds a doubled quote and a lone percent sign, which show whether inserted
  // text is scanned again.
  const Replacements replacements = {{L"Module", L"C:\\it''s 100%\\x.dll"}, {L"APPID", L"{AB}"}};
  std::wstring out;
  // Two percent signs give one, so 100%% becomes 100%. An unknown name or a percent sign without a
  // partner, as in 50% off, makes the expansion fail.
  ASSERT_TRUE(ExpandReplacements(L"%MODULE%|%module%|%AppId%|100%%", replacements, &out));
  EXPECT_EQ(out, L"C:\\it''s 100%\\x.dll|C:\\it''s 100%\\x.dll|{AB}|100%");
  EXPECT_FALSE(ExpandReplacements(L"%Unknown%", replacements, &out));
  EXPECT_FALSE(ExpandReplacements(L"50% off", replacements, &out));

  // A replaced value is not scanned again, and its doubled quotes read back as one.
  MemoryRegistry registry;
  // Replacement comes before parsing, so it also works for an unquoted key name: %APPID% becomes
  // the key {AB}.
  ASSERT_EQ(Register(registry, L"HKCR { %APPID% = s '%Module%' }", replacements), S_OK);
  EXPECT_EQ(*registry.Value(L"{AB}", L""), L"C:\\it's 100%\\x.dll");
  EXPECT_EQ(Register(registry, L"HKCR { K = s '%Missing%' }", replacements), kScriptSyntaxError);
}

}  // namespace
}  // namespace velomark::com
