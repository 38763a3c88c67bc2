// The player in recovery mode as served by the program's recovery driver
// (a Player Recovery Class device): the updater image goes to it bare, in
// overlapped writes of 4096 bytes.
#pragma once

#include <windows.h>

#include <string>

#include "device.h"
#include "overlapped_write.h"

class CKvFwComponent;
class CKvUpdater;

// Shared by every recovery-class device object; at most one exists at a time.
extern HANDLE g_recoveryWriteEvent;

class CKvRecoveryDev : public CKvDevice {
 public:
  CKvRecoveryDev(CKvUpdater* owner, std::string name);
  ~CKvRecoveryDev() override;

  ErrorCode Open();
  ErrorCode Download();
  ErrorCode Close();
  HANDLE FindDevice(const GUID* interfaceClass, wchar_t* path, int pathSize);
  ErrorCode Write(const u8* data, u32 length);

  std::wstring GetDevicePath() const { return m_devicePath; }

 private:
  static void CALLBACK WriteCompletion(DWORD error, DWORD transferred, LPOVERLAPPED overlapped);

  HANDLE m_handle;
  CKvFwComponent* m_component;
  KvWriteRecord* m_write;
  std::wstring m_devicePath;
  // The buffer of the download in progress; left to a write the driver
  // never finished.
  u8* m_buffer;

  CKvRecoveryDev(const CKvRecoveryDev&) = delete;
  CKvRecoveryDev& operator=(const CKvRecoveryDev&) = delete;
};
