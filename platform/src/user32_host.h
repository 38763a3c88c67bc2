// What the host's system message box recorded, for tests of the host
// alone. Internal to platform/.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kvwin {

struct MessageBoxRecord {
  HWND owner;
  std::wstring text;
  std::wstring caption;
  UINT type;
  int result;
  DWORD thread;  // the thread that showed it
};

// The boxes shown since the last call, oldest first.
std::vector<MessageBoxRecord> TakeMessageBoxRecords();

// Every device-change notice queued so far has been sent to the windows
// (and answered, or passed by).
bool DeviceChangesDelivered();

}  // namespace kvwin
