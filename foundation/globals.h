// What the whole process shares from before main: the Windows version
// class, whether the player can be met as an MTP device, and thin wrappers
// over the Windows calls of the device classes.
#pragma once

#include <string>

#include "kv_base.h"

// Recomputed on every call. 0 and 1 select the legacy transport and are
// never produced; 5 and 6 are not used.
enum OsKind : unsigned {
  OS_WIN98 = 0,
  OS_WINME = 1,
  OS_WIN2000 = 2,     // 5.0
  OS_WINXP = 3,       // 5.1
  OS_WINXP64 = 4,     // any other 5.x
  OS_VISTA = 7,       // 6.0
  OS_VISTA64 = 8,     // 6.0 with the NtVdm64 hotfix key
  OS_UNSUPPORTED = 9  // everything else; start-up stops
};

class CKvGlobals : public CKvBase {
 public:
  explicit CKvGlobals(std::string name);

  static OsKind GetOsKind();

  static HANDLE CreateEvent(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name);
  static HANDLE CreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD flags, HANDLE templateFile);
  static BOOL DeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                              LPDWORD returned, LPOVERLAPPED overlapped);
  static BOOL WriteFileEx(HANDLE handle, LPCVOID buffer, DWORD size, LPOVERLAPPED overlapped,
                          LPOVERLAPPED_COMPLETION_ROUTINE completion);
  static DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);
  static BOOL SetEvent(HANDLE handle);
  static BOOL ResetEvent(HANDLE handle);
  static BOOL CancelIo(HANDLE handle);

  static int SpacesToUnderscores(std::string& text);

  // 1 when Windows Media Player 10 or later was installed at start-up: only
  // then is the player looked for as an MTP device.
  u8 IsMtpUsable() const { return m_mtpUsable; }

 private:
  u8 m_mtpUsable;
};

u32 Max(u32 a, u32 b);
int ZeroBuffer(void* buffer, u32 size);

// Built by static construction in this order, destroyed in reverse:
// g_globals, the application object, g_driveLetters. A program defines the
// three in one translation unit, in that order, so that the order holds:
// the application program with its application object between the two,
// every other program through process_globals.cpp, which the linker takes
// only when the program defines neither itself.
extern CKvGlobals g_globals;
#define KV_CANCEL_DRIVE_LETTERS L"DEFGHIJKLMNOPQRSTUVWXYZ"

// The characters whose presence in a path cancels AutoPlay.
extern std::wstring g_driveLetters;
