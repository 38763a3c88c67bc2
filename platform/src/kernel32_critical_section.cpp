// Critical sections over a recursive mutex kept behind the record's first
// field.
#include <windows.h>

#include <mutex>

namespace {
std::recursive_mutex* Mutex(LPCRITICAL_SECTION section) { return static_cast<std::recursive_mutex*>(section->DebugInfo); }
}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  *section = CRITICAL_SECTION{};
  // The record owns this mutex until DeleteCriticalSection; it must be initialized before any
  // other call here.
  section->DebugInfo = new std::recursive_mutex();
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  Mutex(section)->lock();
  // The count changes only while the mutex is held, hence after the lock here and before the
  // unlock in LeaveCriticalSection.
  ++section->RecursionCount;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  --section->RecursionCount;
  Mutex(section)->unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  delete Mutex(section);
  section->DebugInfo = nullptr;
}
