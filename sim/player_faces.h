// The machine's player and the face it shows now: the one place that says
// whether it is on the bus and as what. A face is a set of entries behind
// the host's seams: the mass-storage LUNs, or one of the USB faces of
// recovery_faces.h on the USB bus (the boot ROM's HID device, the recovery
// driver's bulk device, the firmware's MTP device). A reset the player
// acknowledges makes it leave the bus once the answer is out (its volumes
// and letters go, open handles fail as on a removed device) and come back
// after the return delay, on the simulated clock, in the face the reset
// leads to. Every arrival and departure is a device-change notice.
//
// Thread-safe. The return happens on a thread of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "machine.h"
#include "mass_storage.h"
#include "player_model.h"
#include "recovery_faces.h"
#include "responder.h"

namespace kvsim {

enum class Face {
  kAbsent,         // not on the bus
  kHostlinkMsc,    // its own firmware as mass storage
  kLimitedMsc,     // its own firmware, protocol 2
  kUpdaterMsc,     // the updater as mass storage
  kRecoveryHid,    // the boot ROM as a HID device
  kRecoveryClass,  // the recovery driver's bulk device
  kMtp,            // its own firmware through the device manager
};

// Texts of the settings: "hostlink", "limited", "updater", "recovery_hid",
// "recovery_class", "mtp", "absent".
const char* FaceName(Face face);
bool ParseFace(const std::string& text, Face* out);

struct DeviceNotice {
  bool arrival = false;
  uint32_t unitMask = 0;  // bit n: drive letter 'A' + n came or went
};

// The machine's device-change notices, in order; the window system turns
// them into WM_DEVICECHANGE. Listeners are called outside every lock.
class DeviceNotices {
 public:
  static DeviceNotices& Get();
  int Subscribe(std::function<void(const DeviceNotice&)> listener);
  void Unsubscribe(int id);
  void Post(const DeviceNotice& notice);
  uint64_t Count();
  std::vector<DeviceNotice> History();  // the last 64
  void Clear();

 private:
  DeviceNotices() = default;
  std::mutex m_lock;
  uint64_t m_count = 0;
  int m_nextId = 1;
  std::vector<std::pair<int, std::function<void(const DeviceNotice&)>>> m_listeners;
  std::vector<DeviceNotice> m_history;
};

class PlayerFaces {
 public:
  // A player of the model's making; not shown until Show.
  PlayerFaces();
  ~PlayerFaces();

  // Makes the model what the settings say, arms their faults and shows the
  // starting face on storage.
  void Configure(const PlayerSettings& settings, Storage* storage);

  PlayerModel& Model() { return m_msc.Model(); }
  Responder& GetResponder() { return m_msc.GetResponder(); }
  MassStoragePlayer& Msc() { return m_msc; }

  Face Current();
  // Leaves the face it shows and shows this one now (kAbsent: unplugged).
  bool Show(Face face);
  // Gone now, back in `next` after delayMs of simulated time.
  void Leave(Face next, uint32_t delayMs);
  // Simulated milliseconds a reset keeps it off the bus (default 3000).
  void SetReturnDelay(uint32_t ms);
  uint32_t GetReturnDelay();
  // The protocol major its own firmware and the updater report; the limited
  // face always reports 2.
  void SetProtocolMajor(uint8_t major);
  // Which of its own faces its firmware shows after a chip reset.
  void SetFirmwareFace(Face face);
  // Waits (in real time) until it shows `face`; false on time-out.
  bool WaitFor(Face face, uint32_t realMs);
  // The face a reset it acknowledged leads to.
  Face FaceAfter(const ResetRecord& reset);
  // The face its boot ROM shows after a reset to recovery or a chip reset
  // without a boot manager: kRecoveryHid, or kRecoveryClass once the
  // recovery driver serves it.
  void SetRecoveryFace(Face face);
  // How the USB faces look when they are next shown.
  void SetHidFace(uint16_t productId, uint16_t outputReportLength);
  void SetRecoveryClassName(int nameNumber);
  void SetMtpSettings(const MtpPlayerFace::Settings& settings);
  // The USB faces last shown (they stay readable after they left), or null.
  std::shared_ptr<HidBootRomFace> HidFace();
  std::shared_ptr<RecoveryDriverFace> RecoveryClassFace();
  std::shared_ptr<MtpPlayerFace> MtpFace();
  // What the USB faces ask for when they are done: the face that follows
  // after the return delay.
  void LeaveFor(Face next);

 private:
  void OnExchangeDone();
  void Run();
  void Hide(Face face);
  void Present(Face face);
  bool PresentUsb(Face face);

  MassStoragePlayer m_msc;
  Storage* m_storage = nullptr;
  // The settings' host-side faults, armed on every appearance of its LUN 0
  // with the counts of all of them.
  struct HostFault {
    StorageFault fault;
    std::shared_ptr<Disk::FaultCounts> counts;
  };
  std::vector<HostFault> m_hostFaults;
  std::mutex m_lock;
  std::condition_variable m_changed;
  Face m_face = Face::kAbsent;
  Face m_next = Face::kAbsent;
  Face m_firmwareFace = Face::kHostlinkMsc;
  uint64_t m_returnAt = 0;
  bool m_returning = false;
  bool m_stop = false;
  bool m_resetPending = false;
  ResetRecord m_reset{ResetKind::kChipReset, 0};
  bool m_bootManagerGone = false;  // at the pending reset
  Face m_recoveryFace = Face::kRecoveryHid;
  uint16_t m_hidProductId = 0;
  uint16_t m_hidReportLength = 65;
  int m_recoveryNameNumber = 0;
  MtpPlayerFace::Settings m_mtpSettings;
  std::shared_ptr<HidBootRomFace> m_hid;
  std::shared_ptr<RecoveryDriverFace> m_recoveryClass;
  std::shared_ptr<MtpPlayerFace> m_mtp;
  uint32_t m_returnDelay = 3000;
  uint8_t m_protocolMajor = 5;
  std::thread m_thread;
};

}  // namespace kvsim
