/*
 * Runs Sleep and GetTickCount on the simulated clock and passes that clock on to the wait code.
 */
#include <windows.h>

#include <thread>

#include "clock.h"
#include "kernel32_sync.h"

namespace kvwin {

uint64_t ClockNow() { return kvsim::ClockNow(); }

std::chrono::steady_clock::time_point ClockRealTimeAt(uint64_t t) { return kvsim::ClockRealTimeAt(t); }

}  // namespace kvwin

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  // A point in simulated time, tested again after each sleep because the clock's speed may change
  // meanwhile.
  uint64_t until = kvwin::ClockNow() + milliseconds;
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  while (kvwin::ClockNow() < until) std::this_thread::sleep_until(kvwin::ClockRealTimeAt(until));
}

DWORD GetTickCount(void) {
  // Windows has been up for a while when the program starts.
  const uint64_t kBootedAgo = 3600000;
  // The cast wraps to 0 after 2^32 milliseconds, about 49.7 days.
  return static_cast<DWORD>(kBootedAgo + kvwin::ClockNow());
}
