// LoadLibraryW, FreeLibrary and GetSystemDirectoryW. The only module there
// is to load is the simulated ASPI manager. Its place matters: a load by
// full path finds the system directory's copy or nothing, while a bare name
// is searched for in the program's folder before the system directory, as
// Windows does, so that a planted copy there is what such a load gets.
#include "kernel32_module_load.h"

#include <cwctype>
#include <string>

#include "aspi_manager.h"
#include "kernel32_module.h"
#include "hid_module.h"
#include "resources_image.h"
#include "machine.h"
#include "wnaspi32.h"

namespace {

// Module handles: the addresses of these, never dereferenced.
char g_systemAspi;
char g_plantedAspi;

HMODULE Handle(char& module) { return reinterpret_cast<HMODULE>(&module); }

std::wstring SystemDirectory() {
  return kvsim::Machine::Get().GetWindowsVersion().major >= 5 ? L"C:\\WINDOWS\\SYSTEM32" : L"C:\\WINDOWS\\SYSTEM";
}

std::wstring Upper(const std::wstring& s) {
  std::wstring out;
  for (wchar_t c : s) out += static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return out;
}

}  // namespace

namespace kvwin {

bool LoadedModuleProc(HMODULE module, LPCSTR name, FARPROC* proc) {
  *proc = nullptr;
  if (module == Handle(g_plantedAspi)) {
    // Not the manager this layer knows: nothing the program looks for.
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return true;
  }
  if (IsHidModule(module)) {
    HidModuleProc(name, proc);
    return true;
  }
  if (module != Handle(g_systemAspi)) return false;
  if (!name || IS_INTRESOURCE(name) || kvsim::AspiManager::Get().IsExportMissing(name)) {
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return true;
  }
  *proc = AspiExport(name);
  if (!*proc) ::SetLastError(ERROR_PROC_NOT_FOUND);
  return true;
}

}  // namespace kvwin

HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (!fileName || !*fileName) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  kvsim::AspiManager& aspi = kvsim::AspiManager::Get();
  aspi.NoteLoad(fileName);
  std::wstring name = Upper(fileName);
  const std::wstring module = L"WNASPI32.DLL";
  bool bare = name.find_first_of(L"\\/:") == std::wstring::npos;
  if (bare && (name == module || name == L"WNASPI32")) {
    if (aspi.HasPlantedCopy()) return Handle(g_plantedAspi);
    if (aspi.IsInstalled()) return Handle(g_systemAspi);
  } else if (name == Upper(SystemDirectory()) + L"\\" + module && aspi.IsInstalled()) {
    return Handle(g_systemAspi);
  } else if (name == Upper(SystemDirectory()) + L"\\KERNEL32.DLL") {
    // Loaded in every process: the handle GetModuleHandleW gives.
    return kvwin::SystemModule(L"kernel32.dll");
  } else if (HMODULE hid = kvwin::HidModuleFor(name, Upper(SystemDirectory()))) {
    return hid;
  }
  ::SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

namespace {

// The host file of a listed data module named by its full path.
std::string DataModuleFile(const std::wstring& upperName) {
  std::wstring prefix = Upper(SystemDirectory()) + L"\\";
  if (upperName.compare(0, prefix.size(), prefix) != 0) return std::string();
  std::wstring base = upperName.substr(prefix.size());
  if (base.empty() || base.find_first_of(L"\\/") != std::wstring::npos) return std::string();
  std::string narrow;
  for (wchar_t c : base) narrow += static_cast<char>(c < 0x80 ? c : '?');
  return kvsim::Machine::Get().GetSystemModuleFile(narrow);
}

}  // namespace

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags) {
  (void)file;
  if (fileName && *fileName) {
    std::string hostFile = DataModuleFile(Upper(fileName));
    if (!hostFile.empty()) {
      if (!(flags & LOAD_LIBRARY_AS_DATAFILE)) {
        ::SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
      }
      HMODULE module = kvwin::LoadDataModule(hostFile);
      if (!module) ::SetLastError(ERROR_FILE_NOT_FOUND);
      return module;
    }
  }
  return LoadLibraryW(fileName);
}

BOOL FreeLibrary(HMODULE module) {
  if (kvwin::FreeDataModule(module)) return TRUE;
  if (module == Handle(g_systemAspi) || module == Handle(g_plantedAspi) || kvwin::IsHidModule(module)) return TRUE;
  if (module && module == kvwin::SystemModule(L"kernel32.dll")) return TRUE;
  ::SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  std::wstring dir = SystemDirectory();
  if (!buffer || size <= dir.size()) return static_cast<UINT>(dir.size() + 1);
  for (size_t i = 0; i <= dir.size(); ++i) buffer[i] = dir.c_str()[i];
  return static_cast<UINT>(dir.size());
}
