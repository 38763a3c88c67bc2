// Finding a test's own top-level window by class and caption. Under Wine
// every test program shares one desktop, so another program running at the
// same time may show a window with the same caption.
#pragma once

#include <windows.h>

inline HWND FindOwnWindow(const wchar_t* className, const wchar_t* caption) {
  for (HWND w = FindWindowExW(nullptr, nullptr, className, caption); w;
       w = FindWindowExW(nullptr, w, className, caption)) {
    DWORD process = 0;
    GetWindowThreadProcessId(w, &process);
    if (process == GetCurrentProcessId()) return w;
  }
  return nullptr;
}
