// Host window system: the machine's device-change notices reach every
// top-level window as WM_DEVICECHANGE (DBT_DEVNODES_CHANGED), sent from a
// thread of the system's own, as the plug-and-play manager sends them. The
// device side only queues a notice: a player that leaves in the middle of
// a command must not wait for a window to answer.
#include <windows.h>
#include <dbt.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "player_faces.h"
#include "user32_internal.h"

namespace kvwin {
namespace {

// A window that does not answer within this time (program clock) is
// passed by, as Windows passes by a hung one.
const UINT kAnswerMs = 30000;

struct Broadcasts {
  std::mutex lock;
  std::condition_variable wake;
  uint64_t pending = 0;
  bool sending = false;
};

Broadcasts& B() {
  static auto* b = new Broadcasts();
  return *b;
}

void Broadcast() {
  for (;;) {
    {
      std::unique_lock<std::mutex> g(B().lock);
      B().sending = false;
      B().wake.wait(g, [] { return B().pending > 0; });
      --B().pending;
      B().sending = true;
    }
    for (auto& w : AllWindows()) {
      if (!w) continue;
      DWORD_PTR result = 0;
      SendMessageTimeoutW(w->handle, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0, SMTO_ABORTIFHUNG, kAnswerMs, &result);
    }
  }
}

}  // namespace

bool DeviceChangesDelivered() {
  std::lock_guard<std::mutex> g(B().lock);
  return B().pending == 0 && !B().sending;
}

void StartDeviceChangeBroadcasts() {
  static std::once_flag once;
  std::call_once(once, [] {
    kvsim::DeviceNotices::Get().Subscribe([](const kvsim::DeviceNotice&) {
      {
        std::lock_guard<std::mutex> g(B().lock);
        ++B().pending;
      }
      B().wake.notify_one();
    });
    // Lives as long as the process, like the system it stands for.
    std::thread(Broadcast).detach();
  });
}

}  // namespace kvwin
