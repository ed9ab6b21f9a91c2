// A registry in memory for tests of the registry scripts: case-blind key and value names, the
// Win32 rule that a key with subkeys cannot be deleted, and injected failures.
#pragma once

#include <map>
#include <string>

#include "com/registrar.h"

namespace velomark::testing {

class MemoryRegistry final : public com::RegistryStore {
 public:
  enum class Op { kOpenOrCreate, kExists, kSet, kDeleteValue, kDeleteKey, kDeleteTree };

  long OpenOrCreateKey(const std::wstring& path) override;
  long KeyExists(const std::wstring& path, bool* exists) override;
  long SetString(const std::wstring& path, const std::wstring& name, const std::wstring& value) override;
  long DeleteValue(const std::wstring& path, const std::wstring& name) override;
  long DeleteKey(const std::wstring& path) override;
  long DeleteTree(const std::wstring& path) override;

  // Test side: direct access that bypasses the injected failures.
  void Put(const std::wstring& path, const std::wstring& name, const std::wstring& value);
  bool HasKey(const std::wstring& path) const;
  // The value, or nullptr when the key or value is missing.
  const std::wstring* Value(const std::wstring& path, const std::wstring& name) const;
  // Every key and value, one line each ("path" or "path\[name]=value"), sorted; for whole-state comparisons.
  std::wstring Dump() const;

  // The operation on this path (case-blind) fails with this error.
  void Fail(Op op, const std::wstring& path, long error);

 private:
  struct Key {
    std::wstring name;                                                     // as first written
    std::map<std::wstring, Key> subkeys;                                   // by lower-case name
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> values;  // lower-case name -> (name, value)
  };
  Key* Find(const std::wstring& path);
  const Key* Find(const std::wstring& path) const;
  long Fault(Op op, const std::wstring& path) const;
  static void DumpKey(const Key& key, const std::wstring& path, std::wstring* out);

  Key root_;
  std::map<std::pair<Op, std::wstring>, long> faults_;
};

}  // namespace velomark::testing
