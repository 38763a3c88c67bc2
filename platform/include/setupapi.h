// Host Win32 subset, SetupAPI: device-interface enumeration over the
// simulated machine's USB devices. The records carry their own size in
// cbSize, which must be sizeof of this build's record.
#pragma once

#include <windows.h>

typedef void* HDEVINFO;
typedef DWORD* PDWORD;

#define DIGCF_DEFAULT 0x00000001
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010

#define ERROR_INVALID_USER_BUFFER 1784L
#define ERROR_INVALID_FLAGS 1004L

typedef struct _SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_W {
  DWORD cbSize;
  WCHAR DevicePath[1];
} SP_DEVICE_INTERFACE_DETAIL_DATA_W, *PSP_DEVICE_INTERFACE_DETAIL_DATA_W;

// Only DIGCF_DEVICEINTERFACE sets of one class are supported; a snapshot of
// the interfaces present now.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags);
#define SetupDiGetClassDevs SetupDiGetClassDevsW
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA deviceInfo, const GUID* interfaceClass,
                                 DWORD memberIndex, PSP_DEVICE_INTERFACE_DATA data);
// Without a record (size 0): FALSE, ERROR_INSUFFICIENT_BUFFER and the size
// needed; a record whose cbSize is not sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W):
// ERROR_INVALID_USER_BUFFER.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfo);
#define SetupDiGetDeviceInterfaceDetail SetupDiGetDeviceInterfaceDetailW
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// --- driver packages: the simulated driver store (sim/windows_install.h)
// takes an INF of the form it knows and installs the drivers it names ---
#define SPOST_NONE 0
#define SPOST_PATH 1
#define SPOST_URL 2
#define SP_COPY_DELETESOURCE 0x0000001
#define SP_COPY_REPLACEONLY 0x0000002
#define SP_COPY_NOOVERWRITE 0x0000008
#define ERROR_WRONG_INF_STYLE 0xE0000100L
// The source media location is the folder the INF's files are taken from.
// SP_COPY_NOOVERWRITE: a package already in the store gives FALSE and
// ERROR_FILE_EXISTS. The name buffers are filled when given.
BOOL SetupCopyOEMInfW(LPCWSTR sourceInfFileName, LPCWSTR sourceMediaLocation, DWORD sourceMediaType, DWORD copyStyle,
                      LPWSTR destinationInfFileName, DWORD destinationInfFileNameSize, PDWORD requiredSize,
                      LPWSTR* destinationInfFileNameComponent);
#define SetupCopyOEMInf SetupCopyOEMInfW
