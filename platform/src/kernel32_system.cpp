#include <windows.h>

#include <string>

#include "machine.h"

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  kvsim::WindowsVersion v = kvsim::Machine::Get().GetWindowsVersion();
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  info->dwBuildNumber = v.build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::wstring csd = v.servicePack ? L"Service Pack " + std::to_wstring(v.servicePack) : std::wstring();
  csd.resize(127 < csd.size() ? 127 : csd.size());
  for (size_t i = 0; i < 128; ++i) info->szCSDVersion[i] = i < csd.size() ? csd[i] : L'\0';
  if (size == sizeof(OSVERSIONINFOEXW)) {
    LPOSVERSIONINFOEXW ex = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
    ex->wServicePackMajor = v.servicePack;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0;
    ex->wProductType = VER_NT_WORKSTATION;
    ex->wReserved = 0;
  }
  return TRUE;
}

LANGID GetUserDefaultLangID(void) { return kvsim::Machine::Get().GetUserLanguage(); }
