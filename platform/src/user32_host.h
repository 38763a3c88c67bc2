// What the host's system message box recorded, for tests of the host
// alone, and the switch of the program's start. Internal to platform/.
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

// A program's start turns this on: from then on its box with details takes
// a scripted answer, the terminal's or its default button, as the system
// box does. Test programs read that box while it is open, so there it
// waits as every other dialog does.
void AnswerBoxesWithDetails();

// Every device-change notice queued so far has been sent to the windows
// (and answered, or passed by).
bool DeviceChangesDelivered();

}  // namespace kvwin
