// Host Win32 subset, user: the headless window system.
#pragma once

// --- message boxes ---
#define MB_OK 0x00000000L
#define IDOK 1
// Headless until the window system exists: an OK box is written to the
// standard error stream and answered with IDOK at once; other kinds of box
// are refused (0, ERROR_NOT_SUPPORTED) rather than answered by guess.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
#define MessageBox MessageBoxW
