/*
 * Asks Windows which version runs and whether a recent enough media player is installed, and
 * passes device I/O calls straight on to the system. The constructor settles the player question
 * once, using GetOsKind; the rest keeps no state.
 */
#include "globals.h"

#include <cstring>

CKvGlobals::CKvGlobals(std::string name) : CKvBase(name), m_mtpUsable(0) {
  // On other kinds, Windows 2000 among them, the registry is not read and m_mtpUsable stays 0.
  if (GetOsKind() == OS_WINXP || GetOsKind() == OS_WINXP64 || GetOsKind() == OS_VISTA || GetOsKind() == OS_VISTA64) {
    HKEY key;
    if (::RegOpenKeyW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\MediaPlayer\\Setup\\Installed Versions", &key) !=
        ERROR_SUCCESS) {
      return;
    }
    // A failed query leaves the buffer zero, which reads as no player.
    BYTE version[8] = {0};
    DWORD type = REG_BINARY;
    DWORD size = sizeof(version);
    ::RegQueryValueExW(key, L"wmplayer.exe", nullptr, &type, version, &size);
    // Bytes 2 and 3 are the major part of the file version, little-endian.
    u16 major = static_cast<u16>(version[2] | (version[3] << 8));
    // Stored bytes 0A 00 give 10 and pass; 09 00 give 9 and do not.
    if (major > 9) m_mtpUsable = 1;
    ::RegCloseKey(key);
  }
}

OsKind CKvGlobals::GetOsKind() {
  OSVERSIONINFOEXW info;
  std::memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  // A failed call leaves 0.0, which is unsupported.
  ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info));
  if (info.dwMajorVersion == 5) {
    if (info.dwMinorVersion == 0) return OS_WIN2000;
    if (info.dwMinorVersion == 1) return OS_WINXP;
    return OS_WINXP64;
  }
  if (info.dwMajorVersion == 6 && info.dwMinorVersion == 0) {
    HKEY key;
    // The key's presence alone decides, no value is read; a key that cannot be opened for another
    // reason also gives OS_VISTA.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\NtVdm64", 0,
                        KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
      ::RegCloseKey(key);
      return OS_VISTA64;
    }
    return OS_VISTA;
  }
  return OS_UNSUPPORTED;
}

HANDLE CKvGlobals::CreateEvent(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return ::CreateEventW(security, manualReset, initialState, name);
}

HANDLE CKvGlobals::CreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile) {
  return ::CreateFileW(name, access, share, security, disposition, flags, templateFile);
}

BOOL CKvGlobals::DeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                 LPDWORD returned, LPOVERLAPPED overlapped) {
  // The leading :: matters in a wrapper such as this: without it the name would find the member
  // itself and recurse without end.
  return ::DeviceIoControl(handle, code, in, inSize, out, outSize, returned, overlapped);
}

BOOL CKvGlobals::WriteFileEx(HANDLE handle, LPCVOID buffer, DWORD size, LPOVERLAPPED overlapped,
                             LPOVERLAPPED_COMPLETION_ROUTINE completion) {
  // Windows runs the completion routine only while the calling thread is in an alertable wait,
  // such as WaitForSingleObjectEx with alertable set; buffer and overlapped have to stay valid
  // until the write completes.
  return ::WriteFileEx(handle, buffer, size, overlapped, completion);
}

DWORD CKvGlobals::WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) {
  return ::WaitForSingleObjectEx(handle, milliseconds, alertable);
}

BOOL CKvGlobals::SetEvent(HANDLE handle) { return ::SetEvent(handle); }

BOOL CKvGlobals::ResetEvent(HANDLE handle) { return ::ResetEvent(handle); }

// Cancels only requests that the calling thread issued on this handle.
BOOL CKvGlobals::CancelIo(HANDLE handle) { return ::CancelIo(handle); }

int CKvGlobals::SpacesToUnderscores(std::string& text) {
  for (char& c : text) {
    if (c == ' ') c = '_';
  }
  return 0;
}

u32 Max(u32 a, u32 b) { return a > b ? a : b; }

int ZeroBuffer(void* buffer, u32 size) {
  std::memset(buffer, 0, size);
  return 0;
}
