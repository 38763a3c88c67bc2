// The SCSI transport of the Windows NT family: commands travel as buffered
// SCSI pass-through requests, each on a worker thread of its own while the
// calling thread keeps the user interface pumping; the player's volume and
// physical drive are opened by letter and number, locked, dismounted, read
// and written as files, and partitioned for the formatter. The player is
// told from the other drives by its INQUIRY identity.
#pragma once

#include <string>

#include "scsi.h"

class CKvScsiInquiry;

class CKvScsi_Nt : public CKvScsi {
 public:
  CKvScsi_Nt(CKvUpdater* owner, std::string name);
  ~CKvScsi_Nt() override;

  ErrorCode Open() override;
  // The lock, unlock and dismount loops try 10 times, 100 ms apart; the
  // flag is the legacy transport's and is not used.
  ErrorCode LockVolume(bool physical) override;
  ErrorCode LockVolumeForWrite(bool physical) override;
  ErrorCode ReleaseVolume(bool physical) override;
  ErrorCode UnlockVolume(bool physical) override;
  ErrorCode Close() override;
  ErrorCode DismountVolume() override;
  // Positions are start x sectorSize in 64 bits. The array must hold
  // count x sectorSize bytes (else ERR_INVALID_REQUEST), and a transfer
  // that moves fewer bytes than asked fails like one that moves none.
  ErrorCode WriteSectors(CKvByteArray* data, u32 count, u32 start, u32 sectorSize) override;
  ErrorCode ReadSectors(CKvByteArray* out, u32 count, u32 start, u32 sectorSize) override;
  ErrorCode SetDriveLayout(DISK_GEOMETRY* geometry, u32 hiddenSectors) override;
  ErrorCode GetDiskGeometry(DISK_GEOMETRY* out) override;
  // buffer: 168 bytes, a DRIVE_LAYOUT_INFORMATION of up to five entries.
  ErrorCode GetDriveLayout(void* buffer) override;
  // Opens the player's physical drive: the one that holds the volume the
  // last volume search found, so that with two players connected the
  // formatter never reaches the wrong disk. index is kept for the
  // interface; the volume decides.
  ErrorCode FindDeviceByIndex(u16 index, bool updaterMode) override;
  ErrorCode FindDeviceDriveLetter(u16 index, bool updaterMode) override;
  ErrorCode SendCommand(CKvByteArray* cdbAndDataOut, u8 cdbLength, bool isWrite, CKvByteArray* response,
                        u32 timeoutSeconds) override;

  // The letters of GetLogicalDrives(), 'A' to 'Z' in order.
  std::wstring GetLogicalDriveLetters();

  // The INQUIRY identity test of both searches on the 96 bytes of INQUIRY
  // data: peripheral device type 0, then the product and the vendor
  // compared without case over the expected strings' lengths. With custom
  // support the product, stripped of trailing blanks, need only occur (with
  // case) anywhere from offset 16 to the end of the data.
  static bool IsMatchingInquiry(const u8* inquiry, const std::string& vendor, const std::string& product,
                                bool customSupport);

 private:
  static DWORD WINAPI PassThroughThread(LPVOID transport);

  ErrorCode RepeatVolumeControl(DWORD code, ErrorCode failure);
  ErrorCode ExpectedIdentity(bool updaterMode, std::string* vendor, std::string* product);
  bool Matches(CKvScsiInquiry* inquiry, const std::string& vendor, const std::string& product);
  // IOCTL_STORAGE_GET_DEVICE_NUMBER: false when it fails.
  static bool GetDeviceNumber(HANDLE handle, u32* type, u32* number);
  HANDLE OpenDevice(const std::wstring& path, DWORD access);
  ErrorCode TransferSectors(CKvByteArray* data, u32 count, u32 start, u32 sectorSize, bool write);

  // The pass-through request of the command in flight; null between commands.
  u8* m_request;
  // Whether the worker's DeviceIoControl succeeded: a failure with no
  // system error must not pass for a completed command.
  BOOL m_requestDone;
};
