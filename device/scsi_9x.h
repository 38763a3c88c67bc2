// The SCSI transport of the Windows 9x family: commands go through the ASPI
// for Win32 manager, volume locks, drive-map and device-parameter queries
// are INT 21h 440Dh calls through the VWIN32 device. The mass-storage device
// creates it for the legacy system kinds only.
#pragma once

#include <string>

#include "aspi.h"
#include "scsi.h"

// The ASPI manager of the process: loaded by the first transport that
// needs it and never released.
extern HMODULE g_aspiModule;

class CKvScsi_9x : public CKvScsi {
 public:
  // The creator tests GetLastError(): ERR_ASPI_LOAD, ERR_ASPI_FUNCTION or
  // ERR_ASPI_INIT when the ASPI manager cannot be used.
  CKvScsi_9x(CKvUpdater* owner, std::string name);
  ~CKvScsi_9x() override;

  ErrorCode Open() override;
  ErrorCode LockVolume(bool physical) override;
  ErrorCode LockVolumeForWrite(bool physical) override;
  ErrorCode ReleaseVolume(bool physical) override;
  ErrorCode UnlockVolume(bool physical) override;
  ErrorCode Close() override;
  ErrorCode DismountVolume() override;
  ErrorCode GetDiskGeometry(DISK_GEOMETRY* out) override;
  // Tries LUN index on every host adapter in turn.
  ErrorCode FindDeviceDriveLetter(u16 index, bool updaterMode) override;
  // Waits for a pending request no longer than the command's timeout.
  ErrorCode SendCommand(CKvByteArray* cdbAndDataOut, u8 cdbLength, bool isWrite, CKvByteArray* response,
                        u32 timeoutSeconds) override;

  ErrorCode LockDrive(u16 permission, bool physical);
  ErrorCode GetHostAdapterCount(u8* out);
  ErrorCode GetInt13Unit(u8 hostAdapter, u8* out);
  ErrorCode GetDriveMapInfo(u16 letter, DRIVE_MAP_INFO* out);
  ErrorCode FindDriveLetterByInt13Unit(u8 unit, u16* letter);
  ErrorCode PickDriveLetter(std::wstring candidates, u16* letter);

  int IsLetterKnown() const { return m_letterKnown; }
  u8 GetHostAdapter() const { return m_hostAdapter; }
  u8 GetLun() const { return m_lun; }

 private:
  // One 440Dh call; true when VWIN32 took it and left the carry clear.
  // Otherwise *error, when given, is the system's error of a call VWIN32
  // did not take, or the DOS error of one it refused.
  bool DosIoctl(u16 letter, u8 category, u8 minor, DWORD_PTR edx, DWORD_PTR flags, DIOC_REGISTERS* out,
                DWORD* error = nullptr);
  // The same call with category 48h and, when that fails, 08h.
  bool DosIoctlAnyCategory(u16 letter, u8 minor, DWORD_PTR edx);

  u8 m_hostAdapter;  // 255: none
  u8 m_lun;
  HMODULE m_aspiModule;
  PFN_GetASPI32SupportInfo m_getSupportInfo;
  PFN_SendASPI32Command m_sendCommand;
};

// The removable drive letters that the Windows 9x registry gives the SCSI
// device deviceKey under HKLM\ENUM\SCSI.
ErrorCode GetWin9xDriveLettersFromRegistry(std::string deviceKey, std::wstring* letters);

// An empty trace hook.
void DebugTrace(std::string text);
