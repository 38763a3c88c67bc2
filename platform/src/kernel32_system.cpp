/*
 * Answers version and language queries from the settings of the simulated machine. GetVersionExW
 * fills the caller's record according to the size it declares, GetUserDefaultLangID passes the
 * machine's language on, and GetLocaleInfoW looks up a fixed table of language names. The calls
 * keep no state between them.
 */
#include <windows.h>

#include <cwchar>
#include <string>

#include "machine.h"

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD size = info->dwOSVersionInfoSize;
  // The declared size tells which of the two records the caller passed; any other value is refused
  // before a field is written.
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
  // Fills the whole array, so no old text remains. Service pack 2 gives the 14 characters of
  // "Service Pack 2" and 114 zeros; the cut to 127 above leaves room for a terminator.
  for (size_t i = 0; i < 128; ++i) info->szCSDVersion[i] = i < csd.size() ? csd[i] : L'\0';
  if (size == sizeof(OSVERSIONINFOEXW)) {
    // The longer record begins with the same fields, and the size check has shown that the caller
    // has room for the rest.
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

// The languages the string tables carry, named as an English system names
// them.
int GetLocaleInfoW(LCID locale, DWORD type, LPWSTR data, int size) {
  static const struct {
    LANGID id;
    const wchar_t* name;
  } names[] = {
      {0x0409, L"English (United States)"}, {0x0c0a, L"Spanish (Spain)"},     {0x0407, L"German (Germany)"},
      {0x040c, L"French (France)"},         {0x0410, L"Italian (Italy)"},     {0x0411, L"Japanese (Japan)"},
      {0x0412, L"Korean (Korea)"},          {0x0804, L"Chinese (Simplified)"}, {0x0404, L"Chinese (Traditional)"},
  };
  if (type != LOCALE_SLANGUAGE) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  for (const auto& n : names) {
    // The cast keeps the low 16 bits, so a sort order in the locale is ignored: 0x00010407 matches
    // 0x0407.
    if (n.id != static_cast<LANGID>(locale)) continue;
    // Counts the terminator: "German (Germany)" has 16 characters and needs 17. A size of 0 only
    // asks for this number, and data may then be null.
    int needed = static_cast<int>(wcslen(n.name)) + 1;
    if (size == 0) return needed;
    if (!data || size < needed) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    wcscpy(data, n.name);
    return needed;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}
