// The system DLLs whose exports the program looks up at run time.
// Internal to platform/.
#pragma once

#include <windows.h>

namespace kvwin {

// The pseudo module of a system DLL the layer stands in for ("kernel32.dll",
// with or without the extension, in any case), or null.
HMODULE SystemModule(LPCWSTR name);

// An export's address as GetProcAddress returns it.
template <typename Fn>
FARPROC AsFarProc(Fn fn) {
  // Through the one function type that every other converts to without a
  // warning.
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(fn));
}

}  // namespace kvwin
