// The Windows folder and WOW64 file-system redirection: on a 64-bit machine
// a 32-bit program that names <Windows>\System32 reaches <Windows>\SysWOW64,
// unless its thread switched redirection off.
#include <windows.h>

#include <cwctype>
#include <string>

#include "kernel32_file.h"
#include "windows_install.h"

namespace {

// Nonzero while redirection is off. Being per thread, one thread's switch does not affect paths
// opened by another.
thread_local int t_redirectionOff = 0;

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towupper(static_cast<wint_t>(static_cast<unsigned char>(a[i]))) !=
        std::towupper(static_cast<wint_t>(static_cast<unsigned char>(b[i]))))
      return false;
  return true;
}

}  // namespace

namespace kvwin {

std::string Wow64Redirect(const std::string& hostPath) {
  if (t_redirectionOff || !kvsim::IsWow64Machine()) return hostPath;
  std::string system32 = kvsim::WindowsFolder() + "/System32";
  if (hostPath.size() < system32.size() || !SameText(hostPath.substr(0, system32.size()), system32))
    return hostPath;
  // The match must end at a folder boundary: "/System32/a.dll" is redirected, "/System32x" is not.
  // The rest of the path keeps its case.
  if (hostPath.size() > system32.size() && hostPath[system32.size()] != '/') return hostPath;
  return kvsim::WindowsFolder() + "/SysWOW64" + hostPath.substr(system32.size());
}

}  // namespace kvwin

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  std::wstring dir = kvwin::WidenUtf8(kvsim::WindowsFolder());
  for (wchar_t& c : dir)
    if (c == L'/') c = L'\\';
  // The two results count differently: for a folder of 10 characters, a missing or too small
  // buffer returns 11, with the terminator, and success returns 10. A size of exactly 10 is too
  // small.
  if (!buffer || size <= dir.size()) return static_cast<UINT>(dir.size() + 1);
  dir.copy(buffer, dir.size());
  buffer[dir.size()] = L'\0';
  return static_cast<UINT>(dir.size());
}

BOOL Wow64DisableWow64FsRedirection(PVOID* oldValue) {
  if (!oldValue) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *oldValue = reinterpret_cast<PVOID>(static_cast<intptr_t>(t_redirectionOff));
  // The previous value went to the caller, so disables can nest: two calls hand out 0 and 1, and
  // reverting with 1 and then 0 restores redirection only at the end.
  t_redirectionOff = 1;
  return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(PVOID oldValue) {
  t_redirectionOff = static_cast<int>(reinterpret_cast<intptr_t>(oldValue));
  return TRUE;
}
