// Host Win32 subset, the HID user-mode library. hid.dll is found by
// LoadLibraryW under the system directory's full path only; these are its
// exports, which the program reaches through GetProcAddress.
#pragma once

#include <windows.h>

#include "hidpi.h"

typedef unsigned char BOOLEAN;

BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsed);
BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsed);
