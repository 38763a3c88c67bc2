// A send to a window of another thread, as a test makes it: bounded in real
// time and a failure of the test when that thread never answers, so that a
// hang shows as the failing test's name rather than as a stalled run.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

// Milliseconds of the system's clock in one real millisecond, at least 1:
// on the host a test may run the clock fast, and send time-outs follow it.
inline double ClockMsPerRealMs() {
  const auto start = std::chrono::steady_clock::now();
  const DWORD ticks = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const double real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double rate = static_cast<double>(GetTickCount() - ticks) / real;
  return rate > 1 ? rate : 1;
}

inline LRESULT SendAcross(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0, int realMs = 60000) {
  if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
    return SendMessageW(window, message, wParam, lParam);
  }
  const double limit = realMs * ClockMsPerRealMs();
  const UINT timeout = limit >= 4.0e9 ? 4000000000u : static_cast<UINT>(limit);
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, timeout, &result) && IsWindow(window)) {
    ADD_FAILURE() << "message 0x" << std::hex << message << " to another thread's window not answered within "
                  << std::dec << realMs / 1000 << " s";
  }
  return static_cast<LRESULT>(result);
}
