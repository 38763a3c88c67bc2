// KvUpdaterApp: the application object runs the program; its exit code is
// the process's.
#include <windows.h>

#include "win_app.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR cmdLine, int cmdShow) {
  return AfxWinMain(instance, previous, cmdLine, cmdShow);
}
