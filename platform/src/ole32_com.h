// The in-process classes CoCreateInstance can create. Internal to
// platform/.
#pragma once

#include <windows.h>

namespace kvwin {

// The simulated machine's media device manager (CLSID_MediaDevMgr), or
// REGDB_E_CLASSNOTREG when the machine has none.
HRESULT CreateMediaDeviceManager(REFIID iid, void** object);

// Whether the calling thread joined an apartment.
bool IsComInitialized();

}  // namespace kvwin
