// The simulated machine's shell, as far as AutoPlay goes: when a new volume
// arrives it would start AutoPlay for it, unless the user switched AutoPlay
// off (Vista's DisableAutoplay) or a canceller listed in the registry, and
// running in the running object table under its class moniker, refuses.
// The host's running object table tells the shell what runs there.
// Thread-safe; built on first use and never destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "usb_bus.h"

namespace kvsim {

// An object registered under a class moniker, as the shell meets it.
struct AutoplayCanceller {
  UsbGuid clsid;
  // Asks the object's IQueryCancelAutoPlay; true: AutoPlay may go on. Null
  // when the object has no such interface.
  std::function<bool(const std::wstring& path, uint32_t contentType, const std::wstring& label, uint32_t serial)>
      allowAutoPlay;
};

class Shell {
 public:
  static Shell& Get();

  // No AutoPlay seen yet.
  void Reset();
  // Set once by the running object table when a program first uses it.
  void SetRunningObjects(std::function<std::vector<AutoplayCanceller>()> list);
  // A volume mounted at `root` ("E:\"): true when AutoPlay started for it.
  bool VolumeArrived(const std::wstring& root, const std::wstring& label = L"", uint32_t serial = 0);
  // The roots AutoPlay started for, in order.
  std::vector<std::wstring> AutoPlayed();
  // The change notices programs sent (SHChangeNotify), in order.
  struct Notice {
    uint32_t events;
    std::wstring path;
  };
  void NoteChange(uint32_t events, const std::wstring& path);
  std::vector<Notice> Notices();
  // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", as the canceller list names it.
  static std::wstring GuidText(const UsbGuid& guid);

 private:
  Shell() = default;
  std::mutex m_lock;
  std::function<std::vector<AutoplayCanceller>()> m_running;
  std::vector<std::wstring> m_autoPlayed;
  std::vector<Notice> m_notices;
};

}  // namespace kvsim
