// The library-wide state of Velomark.dll: its instance, its lock count and its class identifiers.
#pragma once

#include <windows.h>

namespace velomark::com {

extern const CLSID CLSID_Velomark;

// The library may unload only while the count is 0: live components, client references to the
// class object and LockServer calls each hold it up.
void LockModule();
void UnlockModule();
LONG ModuleLockCount();

HINSTANCE ModuleInstance();

// Holds a critical section for one scope.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
  ~CriticalSectionLock() { LeaveCriticalSection(&section_); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CRITICAL_SECTION& section_;
};

}  // namespace velomark::com
