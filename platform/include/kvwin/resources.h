// Host Win32 subset, resource loading: FindResource, LoadString, ....
//
// The host executable carries the same compiled resources as the Windows
// one (the .res that windres makes from resources/, embedded by linking
// kvresources); these calls read them. A program without that object has no
// resources: every lookup fails as in a module without a resource section.
#pragma once

// --- languages ---
#define LANG_NEUTRAL 0x00
#define LANG_CHINESE 0x04
#define LANG_GERMAN 0x07
#define LANG_ENGLISH 0x09
#define LANG_SPANISH 0x0a
#define LANG_FRENCH 0x0c
#define LANG_ITALIAN 0x10
#define LANG_JAPANESE 0x11
#define LANG_KOREAN 0x12
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SUBLANG_ENGLISH_US 0x01
#define SUBLANG_CHINESE_TRADITIONAL 0x01
#define SUBLANG_CHINESE_SIMPLIFIED 0x02

// --- resource names and types ---
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)

#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815L

// NULL names the executable; any other name is not loaded on the host.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
#define GetModuleHandle GetModuleHandleW

// A neutral language (0) searches, in order: the user's language, its
// primary language with the neutral and the default sub-language, the
// neutral languages, English (US, then neutral), and at last the first
// language the resource has. Any other language matches exactly or through
// its primary language with the neutral sub-language, and nothing else.
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
#define FindResourceEx FindResourceExW
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
#define FindResource FindResourceW
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL data);

// The string's length in characters; 0 when the id has no string. With a
// buffer size of 0 the buffer receives a read-only pointer to the text,
// which is not terminated.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);
#define LoadString LoadStringW

// --- icons ---
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x00000000
#define LR_DEFAULTSIZE 0x00000040
#define LR_SHARED 0x00008000

// Icons only. A shared icon is the same handle for the same module, name
// and size and lives as long as the process; others end with DestroyIcon.
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
#define LoadImage LoadImageW
BOOL DestroyIcon(HICON icon);
// An icon's bitmaps, the colour one and the mask, are as large as the icon
// was loaded; the caller deletes both with DeleteObject. GetObjectW knows
// bitmaps only.
typedef void* HGDIOBJ;
typedef void* HBITMAP;
typedef struct _ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
} ICONINFO, *PICONINFO;
typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP;
BOOL GetIconInfo(HICON icon, PICONINFO info);
int GetObjectW(HGDIOBJ object, int size, LPVOID out);
#define GetObject GetObjectW
BOOL DeleteObject(HGDIOBJ object);
// The RT_ICON id of the group-icon directory's image that best fits cx by cy.
int LookupIconIdFromDirectoryEx(LPBYTE directory, BOOL icon, int cx, int cy, UINT flags);
