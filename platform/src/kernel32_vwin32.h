// The VWIN32 device of Windows 9x. Internal to platform/.
#pragma once

#include <windows.h>

namespace kvwin {

// "\\.\vwin32" in any case.
bool IsVwin32Path(LPCWSTR name);
// A new handle to the device; its control code 1 takes INT 21h 440Dh calls
// in a DIOC_REGISTERS record and answers from the simulated machine's DOS
// drives (sim/aspi_manager.h).
HANDLE OpenVwin32();

}  // namespace kvwin
