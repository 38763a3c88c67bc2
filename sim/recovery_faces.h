// The player's faces outside mass storage: the chip's boot ROM in recovery
// mode as a HID device, the same player served by the program's recovery
// driver as a bulk device, and the player firmware as an MTP device in the
// device manager's list. Each plugs itself into the USB bus (usb_bus.h);
// each mode change it makes unplugs it and asks the machine's player
// (player_faces.h) for the face that follows, which in the end is the
// updater as mass storage.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usb_bus.h"

namespace kvsim {

enum class Face;

// The machine's player, asked to show `next` after its return delay.
// Nothing without one.
void ReturnAs(Face next);

// What a face does to one of its writes.
struct WriteFault {
  enum class Kind {
    kHold,    // stays pending until completed by hand or cancelled
    kShort,   // completes with `bytes` moved
    kFail,    // completes with `error`
    kRefuse,  // WriteFileEx fails at once with `error`
  };
  Kind kind = Kind::kHold;
  unsigned skip = 0;  // writes that pass first
  uint32_t error = 31;  // ERROR_GEN_FAILURE
  uint32_t bytes = 0;
};

// Write handling shared by the two download faces.
class DownloadFace : public UsbFace {
 public:
  uint32_t Write(std::shared_ptr<UsbWrite> write) override;
  bool LetsCancelledWritesGo() override;

  void SetFault(const WriteFault& fault);
  // A held write keeps being held after a cancel (a driver that ignores it).
  void SetIgnoresCancel(bool ignores);
  // The write a kHold fault holds, or null.
  std::shared_ptr<UsbWrite> HeldWrite();
  // The data of every completed write, in order.
  std::vector<std::vector<uint8_t>> Writes();
  // Replaces ReturnAs(Face::kUpdaterMsc) as what follows the download.
  void SetOnReturn(std::function<void()> onReturn);
  // The image the face took, once it ran it.
  std::vector<uint8_t> ReceivedImage();
  bool HasRun();

 protected:
  // Called with the lock held for each write that completes in full; true
  // when the image is complete and the face leaves the bus.
  virtual bool Take(const std::vector<uint8_t>& data) = 0;
  void Run();  // leaves the bus and brings the next face

  std::mutex m_lock;
  std::vector<std::vector<uint8_t>> m_writes;
  std::vector<uint8_t> m_image;
  bool m_run = false;

 private:
  bool m_faultArmed = false;
  WriteFault m_fault;
  unsigned m_seen = 0;
  bool m_ignoresCancel = false;
  std::shared_ptr<UsbWrite> m_held;
  std::function<void()> m_onReturn;
};

// The boot ROM as a HID device: one command report carrying the "BLTC"
// block with the image length, then data reports until that many bytes
// came; then it runs the updater. Every report has the full output report
// length; a write of another length is refused as by the HID driver.
class HidBootRomFace : public DownloadFace {
 public:
  explicit HidBootRomFace(uint16_t productId = 0, uint16_t outputReportLength = 65);
  // Plugs a new face in under its interface path.
  static std::shared_ptr<HidBootRomFace> Plug(uint16_t productId = 0, uint16_t outputReportLength = 65);
  static std::wstring PathFor(uint16_t vendorId, uint16_t productId, bool upperCase);

  uint32_t Write(std::shared_ptr<UsbWrite> write) override;
  bool GetHidCapabilities(HidCapabilities* out) override;
  void SetCapabilities(const HidCapabilities& caps);
  // False: HidD_GetPreparsedData fails on it.
  void SetHasCapabilities(bool has);
  // Reports that did not fit the protocol (a data report before the
  // command, a bad block).
  unsigned BadReports();
  uint32_t AnnouncedLength();

 protected:
  bool Take(const std::vector<uint8_t>& data) override;

 private:
  HidCapabilities m_caps;
  bool m_hasCaps = true;
  bool m_commandSeen = false;
  uint32_t m_length = 0;
  unsigned m_bad = 0;
};

// The recovery driver's device: the bare image in writes of at most 4096
// bytes; the driver starts it when the program closes the device.
class RecoveryDriverFace : public DownloadFace {
 public:
  // Under the driver's interface class (for XP x64 and Vista) and under
  // the device name "\\.\KvRx3RecDevice<n>".
  // Plugged in before the driver is installed,
  // it appears only once the driver store installs it (windows_install.h).
  static std::shared_ptr<RecoveryDriverFace> Plug(const UsbGuid& interfaceClass, int nameNumber = 0);
  uint32_t Write(std::shared_ptr<UsbWrite> write) override;
  void OnLastHandleClosed() override;

 protected:
  bool Take(const std::vector<uint8_t>& data) override;
};

// The player firmware as an MTP device. Plugging it in also makes its USB
// enumeration key, HKLM\SYSTEM\CurrentControlSet\Enum\USB\Vid_xxxx&Pid_xxxx
// \<serial>, unless told not to.
class MtpPlayerFace : public UsbFace, public std::enable_shared_from_this<MtpPlayerFace> {
 public:
  struct Settings {
    std::wstring manufacturer = L"Drumvik";
    std::string serial = "KV0123456789";
    bool serialAvailable = true;
    bool makeEnumKey = true;
    uint16_t vendorId = 0;   // 0: the player's
    uint16_t productId = 0;  // 0: the player's MTP face
    uint32_t updaterVersion[3] = {1, 2, 3};
  };
  static std::shared_ptr<MtpPlayerFace> Plug(const Settings& settings);
  static std::shared_ptr<MtpPlayerFace> Plug() { return Plug(Settings()); }
  explicit MtpPlayerFace(const Settings& settings);

  uint32_t Write(std::shared_ptr<UsbWrite> write) override;
  std::wstring Manufacturer() override;
  bool SerialNumber(std::vector<uint8_t>* out) override;
  bool MtpExecute(const MtpCommand& command, MtpResponse* response) override;

  // The response code an operation gets instead of OK; a code of 0 makes
  // the call itself fail.
  void SetResponse(uint16_t opCode, uint16_t responseCode);
  std::vector<MtpCommand> Commands();

 private:
  void Leave();

  std::mutex m_lock;
  Settings m_settings;
  std::map<uint16_t, uint16_t> m_responses;
  std::vector<MtpCommand> m_commands;
  bool m_bootManagerErased = false;
};

}  // namespace kvsim
