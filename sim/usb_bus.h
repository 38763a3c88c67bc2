// The simulated machine's USB devices other than mass storage, as the host
// platform layer meets them: faces that appear and disappear, each under
// device-interface paths of a class (SetupAPI), or under a device name
// ("\\.\Name"), or in the device manager's list (MTP). The platform opens
// and drives them only through the classes here; the player's recovery
// faces (recovery_faces.h) are some of them.
//
// Error numbers are plain Win32 error values. Thread-safe; usable during
// static construction: built on first use and never destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvsim {

struct UsbGuid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {0};
  bool operator==(const UsbGuid& o) const;
};

// {4D1E55B2-F16F-11CF-88CB-001111000030}, the system's HID class.
extern const UsbGuid kHidInterfaceClass;

// One overlapped write as the device receives it.
class UsbWrite {
 public:
  virtual ~UsbWrite() = default;
  virtual const std::vector<uint8_t>& Data() const = 0;
  // Ends the write with a Win32 error (0: done) and the bytes moved; the
  // first call counts, later ones do nothing.
  virtual void Complete(uint32_t error, uint32_t bytes) = 0;
  virtual bool IsComplete() const = 0;
};

struct HidCapabilities {
  uint16_t usage = 0;
  uint16_t usagePage = 0;
  uint16_t inputReportLength = 0;
  uint16_t outputReportLength = 0;
  uint16_t featureReportLength = 0;
};

// One vendor MTP operation and its answer.
struct MtpCommand {
  uint16_t opCode = 0;
  uint32_t numParams = 0;
  uint32_t params[5] = {0};
  uint32_t nextPhase = 0;
};
struct MtpResponse {
  uint16_t responseCode = 0;
  uint32_t numParams = 0;
  uint32_t params[5] = {0};
};

// What a device's open handles and the device manager talk to.
class UsbFace {
 public:
  virtual ~UsbFace() = default;
  // A write taken: 0, and the face completes it now or later. Otherwise the
  // error WriteFileEx fails with at once.
  virtual uint32_t Write(std::shared_ptr<UsbWrite> write) = 0;
  // CancelIo: true when the face lets its pending writes go (they complete
  // with ERROR_OPERATION_ABORTED); false holds them on, as a driver that
  // ignores the cancel.
  virtual bool LetsCancelledWritesGo() { return true; }
  // A handle of the device was opened.
  virtual void OnOpened() {}
  // The last open handle of the device was closed.
  virtual void OnLastHandleClosed() {}
  // HID devices only.
  virtual bool GetHidCapabilities(HidCapabilities* out) {
    (void)out;
    return false;
  }
  // MTP devices only: what the device manager reports, and the answer to
  // an operation (false: the call itself fails).
  virtual std::wstring Manufacturer() { return L""; }
  virtual bool SerialNumber(std::vector<uint8_t>* out) {
    (void)out;
    return false;
  }
  virtual bool MtpExecute(const MtpCommand& command, MtpResponse* response) {
    (void)command, (void)response;
    return false;
  }
};

struct UsbInterface {
  UsbGuid interfaceClass;
  std::wstring path;  // "\\?\hid#vid_...#{class}"
};

class UsbBus {
 public:
  static UsbBus& Get();

  // No devices.
  void Reset();
  // Plugs a face in under its interface paths and device names ("\\.\X"),
  // and into the device manager's list when mtp is set. Returns its id.
  uint32_t Attach(std::shared_ptr<UsbFace> face, const std::vector<UsbInterface>& interfaces,
                  const std::vector<std::wstring>& names = {}, bool mtp = false);
  // Unplugs it: open handles fail from now on.
  void Detach(const UsbFace* face);
  bool IsAttached(const UsbFace* face);

  // Interface paths of a class, in plug-in order.
  std::vector<std::wstring> InterfacePaths(const UsbGuid& interfaceClass);
  // The face behind an interface path or device name (without regard to
  // case), or null.
  std::shared_ptr<UsbFace> Find(const std::wstring& path);
  std::vector<std::shared_ptr<UsbFace>> MtpDevices();

  // Device-manager availability, for a machine without one.
  void SetDeviceManagerInstalled(bool installed);
  bool IsDeviceManagerInstalled();

 private:
  UsbBus() = default;
  struct Entry {
    uint32_t id;
    std::shared_ptr<UsbFace> face;
    std::vector<UsbInterface> interfaces;
    std::vector<std::wstring> names;
    bool mtp;
  };
  std::mutex m_lock;
  std::vector<Entry> m_entries;
  uint32_t m_nextId = 1;
  bool m_deviceManager = true;
};

}  // namespace kvsim
