/*
 * Passes shell change events to the simulated shell, with a path only for SHCNF_PATHW items.
 */
#include <shlobj.h>

#include "shell.h"

void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2) {
  (void)item2;
  std::wstring path;
  if ((flags & 0xFF) == SHCNF_PATHW && item1) path = static_cast<const wchar_t*>(item1);
  kvsim::Shell::Get().NoteChange(static_cast<uint32_t>(eventId), path);
}
