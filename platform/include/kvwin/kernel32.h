// Host Win32 subset, kernel: handles, files, devices, threads, events, time, errors.
#pragma once

// --- errors: per thread, as on Windows ---
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_NOT_READY 21L
#define ERROR_BAD_LENGTH 24L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_NOT_OWNER 288L
#define ERROR_ALREADY_EXISTS 183L

DWORD GetLastError(void);
void SetLastError(DWORD error);

// --- handles ---
BOOL CloseHandle(HANDLE object);

#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_CRC 23L
#define ERROR_MORE_DATA 234L
#define ERROR_OPERATION_ABORTED 995L
#define ERROR_IO_PENDING 997L

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    } s;
    LPVOID Pointer;
  } u;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef void(CALLBACK* LPOVERLAPPED_COMPLETION_ROUTINE)(DWORD errorCode, DWORD bytesTransferred, LPOVERLAPPED overlapped);

// --- events and waits ---
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_IO_COMPLETION 0x000000C0L
#define WAIT_TIMEOUT 0x00000102L
#define WAIT_FAILED 0xFFFFFFFF

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);
#define CreateEvent CreateEventW
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// An alertable wait runs the calling thread's queued completion routines
// and then returns WAIT_IO_COMPLETION.
DWORD WaitForSingleObjectEx(HANDLE object, DWORD milliseconds, BOOL alertable);
#define MAXIMUM_WAIT_OBJECTS 64
// Without waitAll the first signalled object in the array wins
// (WAIT_OBJECT_0 + its index); with it, all are taken together or none is.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, BOOL alertable);
// 0, or WAIT_IO_COMPLETION when an alertable sleep ran queued routines.
DWORD SleepEx(DWORD milliseconds, BOOL alertable);
typedef void(CALLBACK* PAPCFUNC)(ULONG_PTR parameter);
// Runs in the thread's next alertable wait; the thread is a CreateThread
// handle or GetCurrentThread().
DWORD QueueUserAPC(PAPCFUNC routine, HANDLE thread, ULONG_PTR parameter);
// A pseudo-handle that every thread reads as itself; it needs no closing.
HANDLE GetCurrentThread(void);
DWORD GetCurrentProcessId(void);

// --- time: one simulated clock that a machine setting can speed up ---
void Sleep(DWORD milliseconds);
DWORD GetTickCount(void);

// --- files and devices ---
#define GENERIC_READ 0x80000000
#define GENERIC_WRITE 0x40000000
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_FLAG_OVERLAPPED 0x40000000

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
#define CreateFile CreateFileW
// Plain files: the access and share modes of every open handle are checked
// against each other as Windows does, so a second writer is refused while
// a handle that denies writing is open.
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_WRITE_PROTECT 19L
#define ERROR_GEN_FAILURE 31L
#define ERROR_DISK_FULL 112L
#define ERROR_INVALID_NAME 123L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_FILENAME_EXCED_RANGE 206L
typedef LONG* PLONG;
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);

// --- names on the host's file system: a backslash separates, and a name that is
// not there as written is found without regard to case, as on Windows.
// READONLY is the host's write permission; HIDDEN, SYSTEM and ARCHIVE are
// kept beside the file. A new file reads as ARCHIVE. ---
#define ERROR_NO_MORE_FILES 18L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_DIRECTORY 267L
DWORD GetFileAttributesW(LPCWSTR name);
#define GetFileAttributes GetFileAttributesW
BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes);
#define SetFileAttributes SetFileAttributesW
BOOL DeleteFileW(LPCWSTR name);
#define DeleteFile DeleteFileW
// The copy takes the source's attributes and last write time; an existing
// target is ERROR_FILE_EXISTS when failIfExists, and a read-only one is
// never overwritten.
BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists);
#define CopyFile CopyFileW
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security);
#define CreateDirectory CreateDirectoryW
BOOL RemoveDirectoryW(LPCWSTR name);
#define RemoveDirectory RemoveDirectoryW
// Both give the length without the terminator, or the size the buffer
// needs with it when it is too small.
BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR label, DWORD labelSize, LPDWORD serial, LPDWORD maxComponent,
                           LPDWORD flags, LPWSTR fileSystem, DWORD fileSystemSize);
#define GetVolumeInformation GetVolumeInformationW
BOOL GetDiskFreeSpaceExW(LPCWSTR root, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total, PULARGE_INTEGER free);
#define GetDiskFreeSpaceEx GetDiskFreeSpaceExW
BOOL GetDiskFreeSpaceW(LPCWSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                       LPDWORD clusters);
#define GetDiskFreeSpace GetDiskFreeSpaceW
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
#define GetCurrentDirectory GetCurrentDirectoryW
BOOL SetCurrentDirectoryW(LPCWSTR name);
#define SetCurrentDirectory SetCurrentDirectoryW
// The host's temporary folder (TMPDIR or /tmp), ending in a backslash.
DWORD GetTempPathW(DWORD size, LPWSTR buffer);
#define GetTempPath GetTempPathW

#ifndef _FILETIME_
#define _FILETIME_
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;
#endif

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;
typedef WIN32_FIND_DATAW WIN32_FIND_DATA;
// The last part of the name is a pattern: '*' any run of characters, '?'
// one, without regard to case; "*.*" is everything. Entries come in the
// order of their names, "." and ".." first outside a root.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
#define FindFirstFile FindFirstFileW
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
#define FindNextFile FindNextFileW
BOOL FindClose(HANDLE find);

// --- named pipes: "\\.\pipe\name", one instance; the server writes and the
// client reads. A write that does not fit in the buffer stays pending until
// the client has read enough of it, or CancelIo ends it. ---
#define PIPE_ACCESS_OUTBOUND 0x00000002
#define PIPE_TYPE_BYTE 0x00000000
#define PIPE_READMODE_BYTE 0x00000000
#define PIPE_WAIT 0x00000000
#define ERROR_BROKEN_PIPE 109L
#define ERROR_PIPE_BUSY 231L
HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES security);
#define CreateNamedPipe CreateNamedPipeW

// --- code pages: UTF-8 and Windows-1252, the ANSI code page of the
// machines the program meets. Characters beyond the BMP are one wchar_t on
// the host. ---
#define CP_ACP 0
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int outSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out, int outSize,
                        LPCSTR defaultChar, LPBOOL usedDefault);
// The simulated machine's ANSI code page is Windows-1252.
UINT GetACP(void);

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

// The host's wall clock in its local time zone (not the simulated clock).
void GetLocalTime(LPSYSTEMTIME time);
// In UTC, as the file times are.
BOOL FileTimeToSystemTime(const FILETIME* file, LPSYSTEMTIME out);
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                     LPOVERLAPPED overlapped);
BOOL WriteFileEx(HANDLE file, LPCVOID buffer, DWORD size, LPOVERLAPPED overlapped,
                 LPOVERLAPPED_COMPLETION_ROUTINE completion);
BOOL CancelIo(HANDLE file);

// --- system information ---
#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 0x0000001

typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW;

typedef struct _OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;

// Takes either record, told apart by its size field, as on Windows.
BOOL GetVersionExW(LPOSVERSIONINFOW info);
#define GetVersionEx GetVersionExW
LANGID GetUserDefaultLangID(void);
#define LOCALE_SLANGUAGE 0x00000002
int GetLocaleInfoW(LCID locale, DWORD type, LPWSTR data, int size);

// --- local memory and system messages ---
#include <cstdarg>

typedef HANDLE HLOCAL;
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);

#define ERROR_MR_MID_NOT_FOUND 317L
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF
// The system's own texts only (FORMAT_MESSAGE_FROM_SYSTEM), for the codes
// the program can meet, in English and German. Language 0 or 0x0400 means
// the user's language (English when the table lacks it); any other language
// is found through its primary language or fails with
// ERROR_RESOURCE_LANG_NOT_FOUND.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* arguments);
#define FormatMessage FormatMessageW

// --- threads ---
#define STILL_ACTIVE 259L
#define CREATE_SUSPENDED 0x00000004
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
// The handle is waitable and signalled when the thread has returned; the
// thread starts with a last error of its own (0). NULL on failure, with
// ERROR_NOT_ENOUGH_MEMORY when the machine's thread limit is reached;
// CREATE_SUSPENDED is refused with ERROR_NOT_SUPPORTED.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetCurrentThreadId(void);

// --- storage devices: "\\.\X:" and "\\.\PhysicalDriveN" open the simulated
// machine's volumes and disks through CreateFileW (OPEN_EXISTING only), with
// the same share checks as plain files; ReadFile and WriteFile on them move
// whole sectors at sector-aligned positions. A handle to a disk that was
// unplugged fails every call with ERROR_DEVICE_NOT_CONNECTED.
#define ERROR_SECTOR_NOT_FOUND 27L
#define ERROR_SEM_TIMEOUT 121L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NOT_LOCKED 158L
#define ERROR_DEVICE_NOT_CONNECTED 1167L
#define ERROR_UNRECOGNIZED_VOLUME 1005L
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method);

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6
// Bit n: drive letter 'A' + n exists now.
DWORD GetLogicalDrives(void);
// rootPath is "X:\"; letters that do not exist give DRIVE_NO_ROOT_DIR.
UINT GetDriveTypeW(LPCWSTR rootPath);
#define GetDriveType GetDriveTypeW

// --- modules: GetModuleHandleW (resources.h) also knows "kernel32.dll",
// whose exports the program looks up at run time are found here ---
typedef INT_PTR(WINAPI* FARPROC)(void);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

// --- modules loaded by path: the simulated ASPI manager, WNASPI32.DLL in
// the system directory, is the one module LoadLibraryW finds; a bare name
// is searched for in the program's folder first, as Windows does ---
HMODULE LoadLibraryW(LPCWSTR fileName);
#define LoadLibrary LoadLibraryW
BOOL FreeLibrary(HMODULE module);
// With LOAD_LIBRARY_AS_DATAFILE a module of the system directory that the
// simulated machine lists (system_module) loads by its full path, for its
// resources only; such a module does not load for running
// (ERROR_BAD_EXE_FORMAT). Without the flag: LoadLibraryW.
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define ERROR_BAD_EXE_FORMAT 193L
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags);
#define LoadLibraryEx LoadLibraryExW
// "C:\WINDOWS\SYSTEM32", or "C:\WINDOWS\SYSTEM" before Windows 2000.
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
#define GetSystemDirectory GetSystemDirectoryW
// The name LoadLibraryW knows the program's executable by; its folder is
// the host folder the executable lies in.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
#define GetModuleFileName GetModuleFileNameW

// --- the machine's Windows folder, a host folder (sim/windows_install.h);
// on a 64-bit machine its System32 is the 32-bit program's SysWOW64 until
// the thread switches redirection off ---
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
#define GetWindowsDirectory GetWindowsDirectoryW
typedef void* PVOID;
// Exported only on a 64-bit machine: looked up at run time, as on Windows.
BOOL Wow64DisableWow64FsRedirection(PVOID* oldValue);
BOOL Wow64RevertWow64FsRedirection(PVOID oldValue);

// --- Windows 9x: "\\.\vwin32" opens the VWIN32 device, whose control code
// 1 carries INT 21h 440Dh calls to the simulated machine's DOS drives; the
// narrow GetDriveTypeA reports those drives first ---
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000
UINT GetDriveTypeA(LPCSTR rootPath);


// --- interlocked counts: the new value ---
inline LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
// The value before the exchange.
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

// --- critical sections: recursive, owned by the entering thread. Only the
// calls look inside; the fields keep the record's 32-bit size. ---
typedef struct _RTL_CRITICAL_SECTION {
  PVOID DebugInfo;
  LONG LockCount;
  LONG RecursionCount;
  HANDLE OwningThread;
  HANDLE LockSemaphore;
  ULONG_PTR SpinCount;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
