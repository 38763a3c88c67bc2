// The simulated machine's volumes and disks behind the device namespace.
// Internal to platform/.
#pragma once

#include <windows.h>

namespace kvwin {

// CreateFileW on a name that starts with "\\.\": "X:" opens the volume of a
// drive letter, "PhysicalDriveN" a whole disk. Sets the thread's last error
// and returns INVALID_HANDLE_VALUE on failure, as CreateFileW does.
HANDLE OpenDevicePath(LPCWSTR path, DWORD access, DWORD share, DWORD disposition);

}  // namespace kvwin
