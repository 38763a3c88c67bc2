#include "clock.h"

#include <mutex>

#include "machine.h"

namespace kvsim {

namespace {

struct Clock {
  std::mutex lock;
  std::chrono::steady_clock::time_point realBase = std::chrono::steady_clock::now();
  double simBase = 0;  // simulated ms at realBase
  double speed = 0;    // 0 until first read

  // Brings the base forward when the machine's speed changed, so that the
  // clock never runs backwards. Called with the lock held.
  void Update(std::chrono::steady_clock::time_point now) {
    double want = Machine::Get().GetClockSpeed();
    if (speed == 0) {
      speed = want;
      realBase = now;
      return;
    }
    if (want == speed) return;
    simBase += std::chrono::duration<double, std::milli>(now - realBase).count() * speed;
    realBase = now;
    speed = want;
  }
};

Clock& GetClock() {
  static Clock* clock = new Clock();
  return *clock;
}

}  // namespace

uint64_t ClockNow() {
  Clock& c = GetClock();
  std::lock_guard<std::mutex> g(c.lock);
  auto now = std::chrono::steady_clock::now();
  c.Update(now);
  return static_cast<uint64_t>(c.simBase + std::chrono::duration<double, std::milli>(now - c.realBase).count() * c.speed);
}

std::chrono::steady_clock::time_point ClockRealTimeAt(uint64_t t) {
  Clock& c = GetClock();
  std::lock_guard<std::mutex> g(c.lock);
  auto now = std::chrono::steady_clock::now();
  c.Update(now);
  // A microsecond late rather than early: waking before the clock reaches t
  // would only mean waking again.
  double ahead = (static_cast<double>(t) - c.simBase) / c.speed + 0.001;
  if (ahead <= 0) return c.realBase;
  return c.realBase + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double, std::milli>(ahead));
}

}  // namespace kvsim
