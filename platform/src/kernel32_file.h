// Objects that ReadFile, WriteFile, SetFilePointer and FlushFileBuffers
// work on. Plain files are one kind; device handles can be another, so the
// file calls dispatch here rather than knowing every kind. Internal to
// platform/.
#pragma once

#include <windows.h>

#include "kernel32_handles.h"

namespace kvwin {

class FileObject : public KernelObject {
 public:
  // Each returns FALSE with the thread's last error set on failure.
  virtual BOOL Read(void* buffer, DWORD size, DWORD* done) = 0;
  virtual BOOL Write(const void* buffer, DWORD size, DWORD* done) = 0;
  // Moves the file pointer and returns the new position in *position.
  virtual BOOL Seek(LONGLONG distance, DWORD method, ULONGLONG* position) = 0;
  virtual BOOL Flush() = 0;
};

// Windows refuses an open when either side's share mode does not allow what
// the other side's access does, for plain files and devices alike. Opens
// without read or write access (to query attributes) take no part.
bool ShareConflict(DWORD accessA, DWORD shareA, DWORD accessB, DWORD shareB);

}  // namespace kvwin
