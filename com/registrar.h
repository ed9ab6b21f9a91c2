// Registry scripts: parses the registration script language and applies a script, in either
// direction, to a registry reached through RegistryStore (the Win32 registry, or one in memory).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/com_types.h"

namespace velomark::com {

// Win32 error codes the interpreter tells apart; the stores report these values.
inline constexpr long kErrorSuccess = 0;
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorAccessDenied = 5;

// Malformed or unsupported script text.
inline constexpr HRESULT kScriptSyntaxError = static_cast<HRESULT>(0x80020009);

HRESULT HresultFromWin32(long error);

// The keys under one root (HKEY_CLASSES_ROOT). Paths are relative to the root, with "\" between
// key names; a value name "" is the key's default value. Results are Win32 error codes.
class RegistryStore {
 public:
  virtual ~RegistryStore() = default;
  // Opens the key, or creates it when it does not exist; its parent exists.
  virtual long OpenOrCreateKey(const std::wstring& path) = 0;
  virtual long KeyExists(const std::wstring& path, bool* exists) = 0;
  virtual long SetString(const std::wstring& path, const std::wstring& name, const std::wstring& value) = 0;
  // kErrorFileNotFound when the value is not there.
  virtual long DeleteValue(const std::wstring& path, const std::wstring& name) = 0;
  // Deletes a key that has no subkeys (its values go with it); fails for one that has subkeys.
  virtual long DeleteKey(const std::wstring& path) = 0;
  // Deletes the key with everything beneath it.
  virtual long DeleteTree(const std::wstring& path) = 0;
};

// %NAME% replacements; names are matched without regard to case.
using Replacements = std::vector<std::pair<std::wstring, std::wstring>>;

// Replaces every %NAME% (and "%%" by "%"); false for an unknown name or an unclosed "%".
bool ExpandReplacements(const std::wstring& text, const Replacements& replacements, std::wstring* out);

enum class ScriptDirection { kRegister, kUnregister };

// One key of a script with its default value, named values and subkeys in script order.
struct ScriptKey {
  enum class Flag { kNone, kNoRemove, kForceRemove };
  std::wstring name;
  Flag flag = Flag::kNone;
  bool hasDefault = false;
  std::wstring defaultValue;
  // Named values and subkeys, in script order: exactly one of `value` and `key` is set.
  struct Entry {
    std::wstring valueName;
    std::wstring value;
    std::unique_ptr<ScriptKey> key;
  };
  std::vector<Entry> entries;
};

// The parsed script: the keys below the root, in script order.
struct Script {
  std::vector<std::unique_ptr<ScriptKey>> keys;
};

// Parses script text (after replacement); kScriptSyntaxError for text it cannot read whole.
HRESULT ParseScript(const std::wstring& text, Script* script);

// Registers: keys parent first; a ForceRemove key is deleted with all beneath it first. A failure
// undoes the script by unregistering it and is returned. Unregisters: missing keys are skipped with
// everything beneath them; listed values are deleted; each key after its subkeys unless NoRemove.
HRESULT ApplyScript(const Script& script, ScriptDirection direction, RegistryStore& registry);

// Expands, parses and applies one script text.
HRESULT RunScript(const std::wstring& text, const Replacements& replacements, ScriptDirection direction,
                  RegistryStore& registry);

}  // namespace velomark::com
