// A lock for framework state that several threads reach. The program's
// threads are plain Win32 threads and the shipped build has no C++ thread
// library, so this stands on a critical section.
#pragma once

#include <windows.h>

class CCriticalSection {
 public:
  CCriticalSection() { ::InitializeCriticalSection(&m_sect); }
  ~CCriticalSection() { ::DeleteCriticalSection(&m_sect); }
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  void Lock() { ::EnterCriticalSection(&m_sect); }
  void Unlock() { ::LeaveCriticalSection(&m_sect); }

 private:
  CRITICAL_SECTION m_sect;
};

// Holds the section for its scope.
class CSingleLock {
 public:
  explicit CSingleLock(CCriticalSection* section) : m_section(section) { m_section->Lock(); }
  ~CSingleLock() { m_section->Unlock(); }
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;

 private:
  CCriticalSection* m_section;
};
