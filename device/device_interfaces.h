// Device-interface enumeration through SetupAPI, shared by the HID and the
// recovery-class devices, and the interface classes they look under.
#pragma once

#include <windows.h>

#include <functional>

#include "kv_types.h"
#include "kvrx_usb.h"

// {4D1E55B2-F16F-11CF-88CB-001111000030}
const GUID GUID_DEVINTERFACE_HID = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
const GUID GUID_DEVINTERFACE_RECOVERY_DRIVER = KVRX_RECOVERY_DRIVER_CLASS;

// The first interface of the class whose path accept() takes and that
// opens for reading and writing (shared both ways, not overlapped): its
// probe handle, with its path in path (cut to pathSize - 1 characters).
// INVALID_HANDLE_VALUE when none, or when memory runs short.
HANDLE KvFindDeviceInterface(const GUID* interfaceClass, wchar_t* path, int pathSize,
                             const std::function<bool(const wchar_t*)>& accept);
