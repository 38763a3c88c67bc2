// The SCSI transport to a player that shows itself as USB mass storage: it
// owns the handle of the player's volume, sends command objects, keeps the
// sense data of the last failed command and offers the volume services the
// formatter needs. The NT pass-through and the legacy ASPI transports derive
// from it and differ only in SendCommand and the volume services.
//
// Status convention of every transport: an operation that fails in a system
// call stores its code and the system's error, calls SaveStatus(this) on the
// owner's error record, clears both codes and returns the code; a command
// that ends with sense data stores the sense (SetSenseData) and records it
// with SaveStatusWithText and GetSenseText() instead.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <string>

#include "byte_array.h"
#include "ddi_api.h"

class CKvUpdater;

class CKvScsi : public CKvBase {
 public:
  CKvScsi(CKvUpdater* owner, std::string name);
  ~CKvScsi() override;

  virtual ErrorCode Open() = 0;
  virtual ErrorCode LockVolume(bool physical) = 0;
  virtual ErrorCode LockVolumeForWrite(bool physical) = 0;
  virtual ErrorCode ReleaseVolume(bool physical) = 0;
  virtual ErrorCode UnlockVolume(bool physical) = 0;
  virtual ErrorCode Close() = 0;
  virtual ErrorCode DismountVolume() = 0;
  // READ(10) and WRITE(10) carry a 32-bit block address and a 16-bit count.
  virtual ErrorCode WriteSectors(CKvByteArray* data, u32 count, u32 start, u32 sectorSize);
  virtual ErrorCode ReadSectors(CKvByteArray* out, u32 count, u32 start, u32 sectorSize);
  virtual ErrorCode SetDriveLayout(DISK_GEOMETRY* geometry, u32 hiddenSectors);
  virtual ErrorCode GetDiskGeometry(DISK_GEOMETRY* out) = 0;
  virtual ErrorCode GetDriveLayout(void* buffer);
  virtual ErrorCode FindDeviceByIndex(u16 index, bool updaterMode);
  virtual ErrorCode FindDeviceDriveLetter(u16 index, bool updaterMode) = 0;
  // The same for every transport: prepare, exchange, and parse the reply of
  // a read command. No retry here or below.
  virtual ErrorCode SendDdiCommand(CKvDdiApi* command);
  // cdbAndDataOut holds the CDB followed by any data-out bytes; a read's
  // reply goes into response, which has the command's reply size. A
  // transport that learns how many bytes came stores it in m_replyReceived.
  virtual ErrorCode SendCommand(CKvByteArray* cdbAndDataOut, u8 cdbLength, bool isWrite, CKvByteArray* response,
                                u32 timeoutSeconds) = 0;

  // While held, a run of commands (the chunks of a firmware write or verify)
  // shares one reply and one request buffer instead of allocating them per
  // command; releasing the hold frees them. Held buffers are cleared as new
  // ones would be, so no command sees the bytes of the one before.
  void HoldBuffers(bool hold);

  CKvUpdater* GetOwner() { return m_owner; }
  // 0 until a volume search found the player.
  wchar_t GetDriveLetter() const { return m_driveLetter; }
  // On failure the output is left as it was.
  ErrorCode GetMediaVolumeFlag(bool* out);
  ErrorCode GetProtocolVersionMajor(u8* out);
  ErrorCode GetProtocolVersionMinor(u8* out);
  // The version as the last volume search read it; nothing is sent.
  u8 GetFoundProtocolMajor() const { return m_protocolMajor; }
  u8 GetFoundProtocolMinor() const { return m_protocolMinor; }

  void SetSenseData(const u8* bytes, u8 length);
  // Empty before any command ended with sense data. Vendor-specific sense
  // (key byte exactly 9) becomes the resource service's text for the
  // additional sense code and qualifier; anything else is the hex dump.
  std::wstring GetSenseText();

  // The INQUIRY identity both transports look for in the 96 INQUIRY bytes:
  // the vendor (offset 8) and the product (offset 16) compared without case
  // over the expected strings' lengths. With custom support the product,
  // stripped of trailing blanks, need only occur (with case) anywhere from
  // offset 16 to the end of the data.
  static bool IsMatchingIdentity(const u8* inquiry, const std::string& vendor, const std::string& product,
                                 bool customSupport);

 protected:
  // The reporting convention for a failed system call: the code and the
  // system's error are recorded in the owner's error record, then cleared.
  ErrorCode ReportFailure(ErrorCode code, DWORD systemError);
  // The same for a command that ended with sense data: the sense is kept
  // and recorded with its text; returns ERR_SCSI_SEND.
  ErrorCode ReportSense(const u8* sense, u8 length, DWORD systemError);
  // The owner's logger bridge; null logs nothing.
  CKvBaseToLogger* Logger();
  // A request buffer of at least size bytes, its contents unset: the held
  // one when the hold is on and it is free (a command sent while another
  // waits gets its own), else a new one; null when memory runs out. Every
  // buffer taken is given back.
  u8* TakeRequest(u32 size);
  void GiveRequest(u8* request);

  wchar_t m_driveLetter;
  int m_letterKnown;  // legacy transport only
  HANDLE m_handle;    // owned; INVALID_HANDLE_VALUE when none
  CKvByteArray* m_senseData;
  CKvUpdater* m_owner;
  u32 m_replyReceived;

 public:
  // Read by the mass-storage device to choose the commands it may send.
  u8 m_gatingProtocolMajor;

 protected:
  u8 m_protocolMajor;
  u8 m_protocolMinor;

 private:
  CKvByteArray* TakeReply(u32 size);
  void GiveReply(CKvByteArray* reply);

  bool m_holdBuffers;
  u8* m_heldRequest;
  u32 m_heldRequestSize;
  bool m_heldRequestBusy;
  CKvByteArray* m_heldReply;
  bool m_heldReplyBusy;

  CKvScsi(const CKvScsi&) = delete;
  CKvScsi& operator=(const CKvScsi&) = delete;
};
