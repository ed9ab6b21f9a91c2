// A registry in memory for the registrar's tests.
#include "testing/memory_registry.h"

#include <cwctype>
#include <vector>

namespace velomark::testing {

using com::kErrorAccessDenied;
using com::kErrorFileNotFound;
using com::kErrorSuccess;
namespace {

// Gives the form used for map lookups; the spelling to show is stored separately.
std::wstring Lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// Cuts at each backslash and keeps empty parts: "A\B" gives "A" and "B", while an empty path gives
// one empty part. On the last part the count wraps to a huge or maximal value, which substr limits
// to the rest of the text.
std::vector<std::wstring> Split(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find(L'\\', start);
    parts.push_back(path.substr(start, end - start));
    if (end == std::wstring::npos) return parts;
    start = end + 1;
  }
}

// The parent's path and the last name of a key path.
std::pair<std::wstring, std::wstring> SplitLast(const std::wstring& path) {
  std::size_t cut = path.rfind(L'\\');
  if (cut == std::wstring::npos) return {L"", path};
  return {path.substr(0, cut), path.substr(cut + 1)};
}

}  // namespace

// Reuses the const lookup; the cast only gives back the write access this non-const overload
// already had.
MemoryRegistry::Key* MemoryRegistry::Find(const std::wstring& path) {
  return const_cast<Key*>(static_cast<const MemoryRegistry*>(this)->Find(path));
}

const MemoryRegistry::Key* MemoryRegistry::Find(const std::wstring& path) const {
  const Key* key = &root_;
  // The empty path is the root. Top-level keys need this, since SplitLast gives them an empty
  // parent path.
  if (path.empty()) return key;
  for (const auto& part : Split(path)) {
    auto it = key->subkeys.find(Lower(part));
    if (it == key->subkeys.end()) return nullptr;
    key = &it->second;
  }
  return key;
}

// The store operations ask here before touching the tree, so an injected error leaves the state as
// it was. Entries are not used up: a fault repeats on each call until another Fail for the same
// operation and path replaces it.
long MemoryRegistry::Fault(Op op, const std::wstring& path) const {
  auto it = faults_.find({op, Lower(path)});
  return it == faults_.end() ? kErrorSuccess : it->second;
}

void MemoryRegistry::Fail(Op op, const std::wstring& path, long error) { faults_[{op, Lower(path)}] = error; }

// Creates the last key of the path only. With no "A" present, "A\B" fails with file-not-found
// instead of creating both.
long MemoryRegistry::OpenOrCreateKey(const std::wstring& path) {
  if (long error = Fault(Op::kOpenOrCreate, path)) return error;
  auto [parentPath, name] = SplitLast(path);
  Key* parent = Find(parentPath);
  if (!parent || name.empty()) return kErrorFileNotFound;
  Key& key = parent->subkeys[Lower(name)];
  // The name is empty only when the line above has just inserted the key, so reopening it in
  // another case keeps the first spelling.
  if (key.name.empty()) key.name = name;
  return kErrorSuccess;
}

long MemoryRegistry::KeyExists(const std::wstring& path, bool* exists) {
  if (long error = Fault(Op::kExists, path)) return error;
  *exists = Find(path) != nullptr;
  return kErrorSuccess;
}

long MemoryRegistry::SetString(const std::wstring& path, const std::wstring& name, const std::wstring& value) {
  if (long error = Fault(Op::kSet, path)) return error;
  Key* key = Find(path);
  if (!key) return kErrorFileNotFound;
  // Unlike a key, a value takes on the spelling of its latest write.
  key->values[Lower(name)] = {name, value};
  return kErrorSuccess;
}

long MemoryRegistry::DeleteValue(const std::wstring& path, const std::wstring& name) {
  if (long error = Fault(Op::kDeleteValue, path)) return error;
  Key* key = Find(path);
  if (!key) return kErrorFileNotFound;
  return key->values.erase(Lower(name)) ? kErrorSuccess : kErrorFileNotFound;
}

long MemoryRegistry::DeleteKey(const std::wstring& path) {
  if (long error = Fault(Op::kDeleteKey, path)) return error;
  auto [parentPath, name] = SplitLast(path);
  Key* parent = Find(parentPath);
  Key* key = Find(path);
  // The empty path is refused because the root has no parent to be erased from.
  if (!parent || !key || path.empty()) return kErrorFileNotFound;
  if (!key->subkeys.empty()) return kErrorAccessDenied;
  parent->subkeys.erase(Lower(name));
  return kErrorSuccess;
}

long MemoryRegistry::DeleteTree(const std::wstring& path) {
  if (long error = Fault(Op::kDeleteTree, path)) return error;
  auto [parentPath, name] = SplitLast(path);
  Key* parent = Find(parentPath);
  if (!parent || path.empty()) return kErrorFileNotFound;
  // Subkeys are held by value inside their parent, so this one erase drops the whole subtree with
  // its values.
  return parent->subkeys.erase(Lower(name)) ? kErrorSuccess : kErrorFileNotFound;
}

// Creates every missing key along the path, which OpenOrCreateKey does not do. An empty name
// together with an empty value makes the keys alone; an empty name with some text stores a value
// under the empty name.
void MemoryRegistry::Put(const std::wstring& path, const std::wstring& name, const std::wstring& value) {
  Key* key = &root_;
  for (const auto& part : Split(path)) {
    Key& sub = key->subkeys[Lower(part)];
    if (sub.name.empty()) sub.name = part;
    key = &sub;
  }
  if (!name.empty() || !value.empty()) key->values[Lower(name)] = {name, value};
}

bool MemoryRegistry::HasKey(const std::wstring& path) const { return Find(path) != nullptr; }

const std::wstring* MemoryRegistry::Value(const std::wstring& path, const std::wstring& name) const {
  const Key* key = Find(path);
  if (!key) return nullptr;
  auto it = key->values.find(Lower(name));
  // Points into the stored entry, so the pointer lasts only until that value or a key above it is
  // erased, and a later write to the value shows through it.
  return it == key->values.end() ? nullptr : &it->second.second;
}

// Prints a key, then its values, then its subkeys depth-first. Order follows the lower-case names
// while the text shows the stored spelling, so a key "A" with X set to 1 gives "A" and then
// "A\[X]=1". The root has no line of its own.
void MemoryRegistry::DumpKey(const Key& key, const std::wstring& path, std::wstring* out) {
  if (!path.empty()) *out += path + L"\n";
  for (const auto& [lower, value] : key.values) *out += path + L"\\[" + value.first + L"]=" + value.second + L"\n";
  for (const auto& [lower, sub] : key.subkeys) DumpKey(sub, path.empty() ? sub.name : path + L"\\" + sub.name, out);
}

std::wstring MemoryRegistry::Dump() const {
  std::wstring out;
  DumpKey(root_, L"", &out);
  return out;
}

}  // namespace velomark::testing
