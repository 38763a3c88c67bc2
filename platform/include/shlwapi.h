// Host Win32 subset, the shell's light-weight path calls.
#pragma once

#include <windows.h>

// A file or folder by that name is there (names compare without case).
BOOL PathFileExistsW(LPCWSTR path);
#define PathFileExists PathFileExistsW
