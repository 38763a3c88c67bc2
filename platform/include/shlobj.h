// Host Win32 subset, the shell's change notices. The simulated shell
// records each notice (kvsim::Shell::Notices).
#pragma once

#include <windows.h>

#define SHCNE_MEDIAINSERTED 0x00000020L
#define SHCNE_MEDIAREMOVED 0x00000040L
#define SHCNE_UPDATEDIR 0x00001000L
#define SHCNE_FREESPACE 0x00040000L
#define SHCNF_PATHW 0x0005
#define SHCNF_FLUSH 0x1000

void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2);
