// A guard on the real clock for a test that waits on another thread.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kvtest {

// Sets `event` after `realMs` of the real clock unless stopped first: a
// wait that does not end by itself fails its test instead of hanging it.
class Watchdog {
 public:
  Watchdog(HANDLE event, int realMs) : thread_([this, event, realMs] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_.wait_for(lock, std::chrono::milliseconds(realMs), [this] { return stopped_; })) {
        fired_ = true;
        SetEvent(event);
      }
    }) {}
  ~Watchdog() { Stop(); }
  // True when it had to set the event.
  bool Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    done_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool stopped_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace kvtest
