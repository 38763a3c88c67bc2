// Objects that ReadFile, WriteFile, SetFilePointer and FlushFileBuffers
// work on. Plain files are one kind; device handles can be another, so the
// file calls dispatch here rather than knowing every kind. Internal to
// platform/.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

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
// Whether an open plain file at the host path lacks the share bit.
bool OpenWithoutShare(const std::string& path, DWORD shareBit);

DWORD ErrnoToWin32(int error);
// ENOENT alone cannot tell a missing file from a missing folder; Windows
// callers see the difference.
DWORD MissingError(const std::string& hostPath);
// A Windows name as a host path: '\' becomes '/', text becomes UTF-8.
std::string HostPath(const wchar_t* name);
// The same, with each part that is not there as written replaced by an
// entry of its folder that matches it without regard to case, as Windows
// finds names. Parts after the first missing one stay as written.
std::string ResolvePath(const wchar_t* name);
// A path under the Windows folder's System32 as a 32-bit program on a
// 64-bit machine reaches it while its thread's redirection is on.
std::string Wow64Redirect(const std::string& hostPath);
std::wstring WidenUtf8(const std::string& text);
std::wstring FoldCase(const std::wstring& text);

// What FindFirstFileW found, handed out by FindNextFileW.
class FindObject : public KernelObject {
 public:
  std::vector<WIN32_FIND_DATAW> entries;
  size_t next = 0;
};
// Windows' wildcard match; both sides folded to one case by the caller.
bool MatchesMask(const wchar_t* mask, const wchar_t* name);

// "\\.\pipe\..." names, and the client's open of one.
bool IsPipePath(LPCWSTR name);
HANDLE OpenPipeClient(LPCWSTR name, DWORD access);

}  // namespace kvwin
