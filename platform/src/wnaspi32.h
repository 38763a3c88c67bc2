// The simulated ASPI for Win32 manager, WNASPI32.DLL: its two exports over
// the simulated machine's ASPI side (sim/aspi_manager.h). Internal to
// platform/.
#pragma once

#include <windows.h>

namespace kvwin {

// "GetASPI32SupportInfo" or "SendASPI32Command"; null for anything else.
FARPROC AspiExport(LPCSTR name);

}  // namespace kvwin
