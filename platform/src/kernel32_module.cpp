// GetProcAddress on the system DLLs the layer stands in for. Only the
// exports the program looks up at run time are listed; the machine can hide
// one, as a Windows version without it would.
#include "kernel32_module.h"

#include <unistd.h>

#include <cwctype>
#include <string>
#include <vector>

#include "kernel32_file.h"
#include "kernel32_module_load.h"
#include "machine.h"
#include "windows_install.h"

namespace kvwin {
namespace {

struct Module {
  const wchar_t* name;  // lower case, with the extension
  const char* narrowName;
};

const Module kKernel32 = {L"kernel32.dll", "kernel32.dll"};

struct Export {
  const Module* module;
  const char* name;
  FARPROC address;
};

// Built on first use: a look-up may come during static construction.
const std::vector<Export>& Exports() {
  static const std::vector<Export>* exports = new std::vector<Export>{
      {&kKernel32, "SetFilePointerEx", AsFarProc(&SetFilePointerEx)},
      {&kKernel32, "Wow64DisableWow64FsRedirection", AsFarProc(&Wow64DisableWow64FsRedirection)},
      {&kKernel32, "Wow64RevertWow64FsRedirection", AsFarProc(&Wow64RevertWow64FsRedirection)},
  };
  return *exports;
}

const Module* FromHandle(HMODULE module) {
  if (module == reinterpret_cast<HMODULE>(const_cast<Module*>(&kKernel32))) return &kKernel32;
  return nullptr;
}

}  // namespace

HMODULE SystemModule(LPCWSTR name) {
  if (!name) return nullptr;
  std::wstring lower;
  for (const wchar_t* p = name; *p; ++p) lower += static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*p)));
  if (lower.find(L'.') == std::wstring::npos) lower += L".dll";
  if (lower == kKernel32.name) return reinterpret_cast<HMODULE>(const_cast<Module*>(&kKernel32));
  return nullptr;
}

}  // namespace kvwin

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  FARPROC loaded = nullptr;
  if (kvwin::LoadedModuleProc(module, name, &loaded)) return loaded;
  const kvwin::Module* m = kvwin::FromHandle(module);
  if (!m) {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Ordinals (a value below 0x10000 in place of a name) are never looked up.
  if (!name || IS_INTRESOURCE(name)) {
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  for (const auto& e : kvwin::Exports()) {
    if (e.module != m || std::string(e.name) != name) continue;
    if (kvsim::Machine::Get().IsExportMissing(m->narrowName, name)) break;
    // A 32-bit Windows has no WOW64 to redirect.
    if (std::string(name).compare(0, 5, "Wow64") == 0 && !kvsim::IsWow64Machine()) break;
    return e.address;
  }
  ::SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  if (module && module != GetModuleHandleW(nullptr)) {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) {
    ::SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  exe[n] = '\0';
  std::wstring name = kvwin::WidenUtf8(exe);
  for (wchar_t& c : name)
    if (c == L'/') c = L'\\';
  if (!fileName || size == 0) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Cut to fit, as Windows does, with the error that says so.
  DWORD copied = name.size() < size ? static_cast<DWORD>(name.size()) : size - 1;
  name.copy(fileName, copied);
  fileName[copied] = L'\0';
  ::SetLastError(copied < name.size() ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS);
  return copied < name.size() ? size : copied;
}
