// The player's boot ROM in recovery mode as a HID device: found among the
// HID interfaces by the player's vendor id and a recovery product id, it
// takes the updater image as one "BLTC" command report and then data
// reports, each of the full output report length.
#pragma once

#include <windows.h>
#include <hidsdi.h>

#include <string>

#include "device.h"
#include "overlapped_write.h"

class CKvFwComponent;
class CKvUpdater;

// Shared by every HID device object; at most one exists at a time.
extern HANDLE g_hidWriteEvent;

class CKvHidDevice : public CKvDevice {
 public:
  CKvHidDevice(CKvUpdater* owner, std::string name);
  ~CKvHidDevice() override;

  ErrorCode Open();
  ErrorCode Download();
  ErrorCode Close();
  HANDLE FindDevice(const GUID* interfaceClass, wchar_t* path, int pathSize);
  ErrorCode WriteReport(const u8* report, u32 length);

  std::wstring GetDevicePath() const { return m_devicePath; }
  const HIDP_CAPS& GetCaps() const { return m_caps; }

 private:
  static void CALLBACK WriteCompletion(DWORD error, DWORD transferred, LPOVERLAPPED overlapped);
  ErrorCode ReadCapabilities();
  void FreeReportBuffers();

  HANDLE m_handle;
  CKvFwComponent* m_component;
  // The write in progress; its record outlives this object when the
  // device never finished a cancelled write.
  KvWriteRecord* m_write;
  std::wstring m_devicePath;
  HIDP_CAPS m_caps;
  u8* m_inputReport;
  u8* m_outputReport;

  CKvHidDevice(const CKvHidDevice&) = delete;
  CKvHidDevice& operator=(const CKvHidDevice&) = delete;
};

// Whether an interface path names the player's boot ROM: the vendor part
// and the product part, each in one letter case, are tested apart.
bool KvIsRecoveryHidPath(const wchar_t* path);
