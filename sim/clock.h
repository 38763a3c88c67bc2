// The simulated clock, in milliseconds since it was first read. It runs at
// the machine's clock speed: with speed 1000 a 90-second wait takes 90 real
// milliseconds. The host layer's Sleep, tick count and time-outs read it, and
// so does the simulated player when it comes back after a reset.
#pragma once

#include <chrono>
#include <cstdint>

namespace kvsim {

uint64_t ClockNow();
// The real moment at which the clock reaches simulated time t.
std::chrono::steady_clock::time_point ClockRealTimeAt(uint64_t t);

}  // namespace kvsim
