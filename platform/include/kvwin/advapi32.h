// Host Win32 subset, registry and security.
#pragma once

typedef HKEY* PHKEY;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))
#define HKEY_CURRENT_CONFIG ((HKEY)(ULONG_PTR)((LONG)0x80000005))

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F
#define MAXIMUM_ALLOWED 0x02000000
// On a 64-bit machine a 32-bit program reaches the 64-bit view of
// HKLM\SOFTWARE only with KEY_WOW64_64KEY (sim/windows_install.h keeps it);
// elsewhere the flag changes nothing.
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

// The registry of the simulated machine. Key and value names compare
// without regard to case, as on Windows.
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
#define RegOpenKeyEx RegOpenKeyExW
LONG RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
#define RegOpenKey RegOpenKeyW
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
#define RegQueryValueEx RegQueryValueExW
LONG RegCloseKey(HKEY key);

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L
// Creates the missing keys on the way.
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options, REGSAM access,
                     LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
#define RegCreateKeyEx RegCreateKeyExW
LONG RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
#define RegCreateKey RegCreateKeyW
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
#define RegSetValueEx RegSetValueExW
// A key with subkeys of its own is not deleted (ERROR_ACCESS_DENIED).
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
#define RegDeleteKey RegDeleteKeyW
LONG RegDeleteValueW(HKEY key, LPCWSTR valueName);
#define RegDeleteValue RegDeleteValueW

#ifndef _FILETIME_
#define _FILETIME_
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;
#endif

#define ERROR_NO_MORE_ITEMS 259L
// Subkeys in the order of their names, without regard to case; the last
// write time is not kept (zero). A name that does not fit with its
// terminator is ERROR_MORE_DATA.
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPWSTR className,
                   LPDWORD classLength, PFILETIME lastWriteTime);
#define RegEnumKeyEx RegEnumKeyExW
