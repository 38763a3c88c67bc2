// hid.dll: the module LoadLibraryW finds under the system directory's full
// path, and its exports. Internal to platform/.
#pragma once

#include <windows.h>

#include <string>

namespace kvwin {

// The module for a name already in upper case, or null.
HMODULE HidModuleFor(const std::wstring& upperName, const std::wstring& upperSystemDirectory);
bool IsHidModule(HMODULE module);
// *proc is the export, or null with the thread's last error set.
void HidModuleProc(LPCSTR name, FARPROC* proc);

}  // namespace kvwin
