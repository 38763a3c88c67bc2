/* Imports GetTickCount64, which Windows 2000 and XP lack: the import check
   must refuse this program. */
#include <windows.h>

__declspec(dllimport) unsigned long long __stdcall GetTickCount64(void);

int main(void) { return (int)(GetTickCount64() & 1); }
