// Waits, the simulated clock and completion routines of the host kernel
// layer. Internal to platform/.
//
// All signal state of all waitable objects is guarded by one lock and
// announced on one condition variable: a wait re-checks its object whenever
// anything is signalled, which keeps multi-object waits and APC delivery
// simple and race-free at the cost of spurious wake-ups.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kernel32_handles.h"

namespace kvwin {

std::mutex& WaitLock();
// Wakes every waiting thread; call after a change of signal state or after
// queueing a completion routine.
void NotifyWaiters();

class Waitable : public KernelObject {
 public:
  // Both called with WaitLock held.
  virtual bool IsSignalled() const = 0;
  // What a satisfied wait does to the object (an auto-reset event resets).
  virtual void Acquire() {}
};

// A wait that also ends when ready() (called with WaitLock held) holds: the
// message waits' queue check, returning WAIT_OBJECT_0 + count then. With
// all set, the objects and the queue are waited for together. Changes that
// make ready() true must be followed by NotifyWaiters().
DWORD WaitWithQueue(DWORD count, const HANDLE* handles, bool all, DWORD milliseconds, bool alertable,
                    const std::function<bool()>& ready);

// Runs fn on the given thread during its next alertable wait.
void QueueApc(std::thread::id thread, std::function<void()> fn);

// An object created under a name: an existing one of that name, or null.
std::shared_ptr<KernelObject> FindNamedObject(const std::wstring& name);
void AddNamedObject(const std::wstring& name, std::shared_ptr<KernelObject> object);

// The simulated clock, in milliseconds since the layer first used it. It
// runs at the machine's clock speed: with speed 1000 a 90-second wait takes
// 90 real milliseconds.
uint64_t ClockNow();
// The real moment at which the clock reaches simulated time t.
std::chrono::steady_clock::time_point ClockRealTimeAt(uint64_t t);

}  // namespace kvwin
