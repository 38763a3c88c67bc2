// Handles to the simulated machine's USB devices (sim/usb_bus.h): opened
// by interface path or device name, written with WriteFileEx, cancelled
// with CancelIo. Internal to platform/.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <vector>

#include "kernel32_handles.h"
#include "usb_bus.h"

namespace kvwin {

class UsbWriteRequest;

class UsbHandle : public KernelObject {
 public:
  UsbHandle(std::shared_ptr<kvsim::UsbFace> face, DWORD access, DWORD share, DWORD flags);
  ~UsbHandle() override;

  kvsim::UsbFace& Face() { return *m_face; }
  BOOL WriteEx(LPCVOID buffer, DWORD size, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE completion);
  BOOL Cancel();
  DWORD Access() const { return m_access; }
  DWORD Share() const { return m_share; }

 private:
  std::shared_ptr<kvsim::UsbFace> m_face;
  DWORD m_access;
  DWORD m_share;
  DWORD m_flags;
  std::mutex m_lock;
  std::vector<std::shared_ptr<UsbWriteRequest>> m_pending;
};

// A name CreateFileW must open here: an interface path ("\\?\...") or a
// device name of a plugged-in device.
bool IsUsbDevicePath(LPCWSTR name);
// CreateFileW on such a name; OPEN_EXISTING only, with share checks among
// the device's handles.
HANDLE OpenUsbDevice(LPCWSTR name, DWORD access, DWORD share, DWORD disposition, DWORD flags);

}  // namespace kvwin
