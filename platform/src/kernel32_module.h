// The system DLLs whose exports the program looks up at run time.
// Internal to platform/.
#pragma once

#include <windows.h>

namespace kvwin {

// The pseudo module of a system DLL the layer stands in for ("kernel32.dll",
// with or without the extension, in any case), or null.
HMODULE SystemModule(LPCWSTR name);

}  // namespace kvwin
