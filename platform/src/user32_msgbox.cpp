#include <windows.h>

#include <cstdio>
#include <string>

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  (void)owner;
  if ((type & 0xF) != MB_OK) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  std::wstring wide = std::wstring(L"[") + (caption ? caption : L"") + L"] " + (text ? text : L"");
  std::string line;
  for (wchar_t c : wide) line += (c >= 0x20 && c < 0x7F) || c == L'\n' ? static_cast<char>(c) : '?';
  std::fprintf(stderr, "%s\n", line.c_str());
  return IDOK;
}
