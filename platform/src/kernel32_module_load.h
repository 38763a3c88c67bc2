// Modules that LoadLibraryW loads by path, and their exports for
// GetProcAddress. Internal to platform/.
#pragma once

#include <windows.h>

namespace kvwin {

// True when module came from LoadLibraryW; *proc is then the export, or
// null with the thread's last error set.
bool LoadedModuleProc(HMODULE module, LPCSTR name, FARPROC* proc);

}  // namespace kvwin
